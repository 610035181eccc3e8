#include "event_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include "rix/base/file_io.h"

namespace rix::project::event_file {
namespace {

constexpr std::string_view kNulInPath = "file name contained an unexpected NUL byte";

bool has_nul(const std::filesystem::path& path) { return path.native().find('\0') != std::string::npos; }

std::unexpected<Error> os_error(int err) { return fail(std::strerror(err)); }

}  // namespace

Result<UniqueFd> open_read(const std::filesystem::path& path) {
  if (has_nul(path)) return fail(std::string(kNulInPath));
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return os_error(errno);
  return fd;
}

Result<std::string> read_all(const UniqueFd& fd) {
  std::string out;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

Status write_all(const std::filesystem::path& path, std::string_view bytes) {
  if (has_nul(path)) return fail(std::string(kNulInPath));
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return os_error(errno);
  if (const int err = io::write_all(fd.get(), bytes)) return os_error(err);
  if (::close(fd.release()) != 0 && errno != EINTR) return os_error(errno);
  return {};
}

}  // namespace rix::project::event_file
