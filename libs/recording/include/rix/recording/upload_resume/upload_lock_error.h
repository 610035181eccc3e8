#pragma once
// The error of taking a recording's upload lock (in its ".upload-locks"
// folder): the operating system's own text for an I/O failure, or
// "Another upload owns this recording".

#include <string>
#include <variant>

#include "rix/base/error.h"

namespace rix::recording::upload_resume {

class UploadLockError {
 public:
  struct Io {
    Error error;
  };
  struct Held {};

  static UploadLockError io(Error error) { return UploadLockError(Io{std::move(error)}); }
  static UploadLockError held() { return UploadLockError(Held{}); }

  bool is_held() const { return std::holds_alternative<Held>(kind_); }
  const Io* as_io() const { return std::get_if<Io>(&kind_); }
  std::string display() const;

 private:
  explicit UploadLockError(std::variant<Io, Held> kind) : kind_(std::move(kind)) {}
  std::variant<Io, Held> kind_;
};

}  // namespace rix::recording::upload_resume
