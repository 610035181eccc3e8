#include "rix/media_core/box_reader.h"

#include <unistd.h>

#include <cerrno>

namespace rix::media_core::boxes {

Result<void, IoError> read_exact_at(int fd, std::uint64_t offset, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last_os_error());
    }
    if (n == 0) return std::unexpected(IoError::make(IoKind::UnexpectedEof, kFillError));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace rix::media_core::boxes
