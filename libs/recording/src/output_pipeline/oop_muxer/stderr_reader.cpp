#include "stderr_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "rix/base/utf8.h"
#include "rix/log/log.h"

namespace rix::recording::output_pipeline::oop_muxer::detail {
namespace {

constexpr const char* kStderrTarget = "rix_muxer_stderr";

void take_line(std::string& raw, const std::shared_ptr<StderrTail>& tail, std::vector<std::string>& own) {
  if (!raw.empty() && raw.back() == '\r') raw.pop_back();
  std::string line = utf8::lossy(raw);
  raw.clear();
  rix::log::debug(kStderrTarget, line);
  {
    auto guard = tail->lock();
    guard->push_back(line);
    if (guard->size() > kStderrTailLines) guard->pop_front();
  }
  if (own.size() + 1 > kReaderListLimit)
    own.erase(own.begin(), own.begin() + static_cast<std::ptrdiff_t>(kReaderListTrim));
  own.push_back(std::move(line));
}

}  // namespace

std::vector<std::string> read_stderr(UniqueFd fd, const std::shared_ptr<StderrTail>& tail) {
  std::vector<std::string> own;
  std::string line;
  char buffer[kReadBufferSize];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      rix::log::debug(kStderrTarget, fmt::format("read err: {}", std::strerror(errno)));
      break;
    }
    if (n == 0) break;
    const char* p = buffer;
    const char* end = buffer + n;
    while (p < end) {
      const auto* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      const char* stop = nl != nullptr ? nl : end;
      const std::size_t room = kMaxLineBytes > line.size() ? kMaxLineBytes - line.size() : 0;
      line.append(p, std::min(room, static_cast<std::size_t>(stop - p)));
      if (nl == nullptr) break;
      take_line(line, tail, own);
      p = nl + 1;
    }
  }
  // A last line without its newline still counts.
  if (!line.empty()) take_line(line, tail, own);
  return own;
}

}  // namespace rix::recording::output_pipeline::oop_muxer::detail
