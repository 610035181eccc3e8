#include "rix/media_core/io_error.h"

#include <cerrno>
#include <cstring>

namespace rix::media_core {

IoKind io_kind_from_errno(int errnum) {
  switch (errnum) {
    case ENOENT: return IoKind::NotFound;
    case EACCES:
    case EPERM: return IoKind::PermissionDenied;
    case EEXIST: return IoKind::AlreadyExists;
    case EINVAL: return IoKind::InvalidInput;
    case EINTR: return IoKind::Interrupted;
    case ENOMEM: return IoKind::OutOfMemory;
    default: return IoKind::Other;
  }
}

IoError IoError::from_errno(int errnum) { return IoError{io_kind_from_errno(errnum), errnum, std::strerror(errnum)}; }
IoError IoError::last_os_error() { return from_errno(errno); }

std::string IoError::display() const {
  if (errnum != 0) return fmt::format("{} (os error {})", message, errnum);
  return message;
}

}  // namespace rix::media_core
