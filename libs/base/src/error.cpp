#include "rix/base/error.h"

#include <cerrno>
#include <cstring>

namespace rix {

std::string Error::display() const {
  std::string out = message_;
  for (const Error* c = cause(); c != nullptr; c = c->cause()) {
    if (c->message_.empty()) continue;
    if (!out.empty()) out += ": ";
    out += c->message_;
  }
  return out;
}

std::vector<std::string> Error::chain() const {
  std::vector<std::string> out{message_};
  for (const Error* c = cause(); c != nullptr; c = c->cause()) out.push_back(c->message_);
  return out;
}

ErrorKind Error::kind() const noexcept {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->kind_ != ErrorKind::Other) return e->kind_;
  }
  return ErrorKind::Other;
}

int Error::os_error() const noexcept {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->os_error_ != 0) return e->os_error_;
  }
  return 0;
}

std::string_view to_string(ErrorKind kind) noexcept {
  switch (kind) {
    case ErrorKind::Other: return "other";
    case ErrorKind::NotFound: return "not found";
    case ErrorKind::PermissionDenied: return "permission denied";
    case ErrorKind::AlreadyExists: return "already exists";
    case ErrorKind::InvalidInput: return "invalid input";
    case ErrorKind::InvalidData: return "invalid data";
    case ErrorKind::Unsupported: return "unsupported";
    case ErrorKind::TimedOut: return "timed out";
    case ErrorKind::Cancelled: return "cancelled";
    case ErrorKind::StorageFull: return "storage full";
    case ErrorKind::Busy: return "busy";
    case ErrorKind::Interrupted: return "interrupted";
    case ErrorKind::Io: return "i/o";
  }
  return "other";
}

ErrorKind kind_from_errno(int err) noexcept {
  switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ESRCH: return ErrorKind::NotFound;
    case EACCES:
    case EPERM:
    case EROFS: return ErrorKind::PermissionDenied;
    case EEXIST:
    case ENOTEMPTY: return ErrorKind::AlreadyExists;
    case EINVAL:
    case ENAMETOOLONG:
    case ENOTDIR:
    case EISDIR:
    case ELOOP: return ErrorKind::InvalidInput;
    case EILSEQ:
    case EBADMSG: return ErrorKind::InvalidData;
    case ENOTSUP:
    case ENOSYS:
    case ENOPROTOOPT:
    case EAFNOSUPPORT: return ErrorKind::Unsupported;
    case ETIMEDOUT:
    case ETIME: return ErrorKind::TimedOut;
    case ECANCELED: return ErrorKind::Cancelled;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ErrorKind::StorageFull;
    case EBUSY:
    case EAGAIN:
    case ETXTBSY: return ErrorKind::Busy;  // EWOULDBLOCK is EAGAIN here
    case EINTR: return ErrorKind::Interrupted;
    case EIO:
    case EPIPE:
    case ECONNRESET:
    case ECONNREFUSED: return ErrorKind::Io;
    default: return err == 0 ? ErrorKind::Other : ErrorKind::Io;
  }
}

Error errno_error(std::string_view what, int err) {
  return Error::os(fmt::format("{}: {}", what, std::strerror(err)), err);
}

Error os_error(int err) { return Error::os(std::strerror(err), err); }

Error errno_error(std::string_view what) { return errno_error(what, errno); }

}  // namespace rix
