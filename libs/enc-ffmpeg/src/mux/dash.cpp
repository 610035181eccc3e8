#include "rix/enc_ffmpeg/mux/dash.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "rix/base/fd.h"
#include "rix/base/utf8.h"

namespace rix::enc_ffmpeg::mux {

Result<OutputPtr, FfmpegError> open_dash_output(const std::filesystem::path& manifest_path) {
  if (manifest_path.native().find('\0') != std::string::npos) return std::unexpected(FfmpegError{AVERROR_INVALIDDATA});
  AVFormatContext* ctx = nullptr;
  const int rc = avformat_alloc_output_context2(&ctx, nullptr, "dash", manifest_path.c_str());
  if (rc < 0) return std::unexpected(FfmpegError{rc});
  if (ctx == nullptr) return std::unexpected(FfmpegError{AVERROR_UNKNOWN});
  return OutputPtr(ctx);
}

namespace {

Result<std::string, IoError> read_text(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(IoError::last_os_error());
  std::string text;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last_os_error());
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  if (!utf8::is_valid(text))
    return std::unexpected(IoError::make(IoKind::InvalidData, "stream did not contain valid UTF-8"));
  return text;
}

// Unicode white space as UTF-8 sequences: ASCII, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
std::size_t trailing_space_length(std::string_view s) {
  static constexpr std::string_view kMulti[] = {"\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\xA8",
                                                "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  const std::size_t size = s.size();
  for (;;) {
    if (!s.empty() && (s.back() == ' ' || (s.back() >= '\t' && s.back() <= '\r'))) {
      s.remove_suffix(1);
      continue;
    }
    bool removed = false;
    for (auto ws : kMulti) {
      if (s.ends_with(ws)) {
        s.remove_suffix(ws.size());
        removed = true;
        break;
      }
    }
    // U+2000..U+200A: E2 80 80..8A
    if (!removed && s.size() >= 3 && static_cast<unsigned char>(s[s.size() - 3]) == 0xE2 &&
        static_cast<unsigned char>(s[s.size() - 2]) == 0x80 && static_cast<unsigned char>(s.back()) >= 0x80 &&
        static_cast<unsigned char>(s.back()) <= 0x8A) {
      s.remove_suffix(3);
      removed = true;
    }
    if (!removed) return size - s.size();
  }
}

}  // namespace

Result<void, IoError> ensure_dash_manifest_finalized(const std::filesystem::path& folder) {
  std::string text = RIX_TRY(read_text(folder / kDashManifestName));
  text.resize(text.size() - trailing_space_length(text));
  if (text.find("type=\"static\"") != std::string::npos && text.ends_with("</MPD>")) return {};
  return std::unexpected(IoError::make(IoKind::InvalidData, "DASH manifest was not finalized"));
}

}  // namespace rix::enc_ffmpeg::mux
