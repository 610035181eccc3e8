#include "rix/media_core/file_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "rix/base/fd.h"

namespace rix::media_core::file_sync {

Result<void, IoError> sync_media_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(IoError::last_os_error());
  // fsync on Linux waits for the device to acknowledge the data, which is the
  // full flush the callers need (there is no weaker default to avoid here).
  while (::fsync(fd.get()) != 0) {
    if (errno != EINTR) return std::unexpected(IoError::last_os_error());
  }
  return {};
}

}  // namespace rix::media_core::file_sync
