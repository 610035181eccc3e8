#pragma once
// The I/O error of file and stream operations: a kind callers branch on and a
// message. An error of the operating system keeps its number, mapped onto a
// kind, with the system's description as its message.

#include <cstdint>
#include <string>

#include <fmt/format.h>

namespace rix::media_core {

enum class IoKind : std::uint8_t {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  InvalidInput,
  InvalidData,
  UnexpectedEof,
  Interrupted,
  OutOfMemory,
  WriteZero,
  Other,
};

struct IoError {
  IoKind kind = IoKind::Other;
  int errnum = 0;  // 0 when the error is not one of the operating system
  std::string message;

  static IoError from_errno(int errnum);
  static IoError last_os_error();  // from errno
  static IoError make(IoKind kind, std::string message) { return IoError{kind, 0, std::move(message)}; }

  // The message; for an error number "message (os error N)".
  std::string display() const;
  friend bool operator==(const IoError&, const IoError&) = default;
};

IoKind io_kind_from_errno(int errnum);

}  // namespace rix::media_core

template <>
struct fmt::formatter<rix::media_core::IoError> : fmt::formatter<std::string> {
  auto format(const rix::media_core::IoError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string>::format(e.display(), ctx);
  }
};
