#pragma once
// Whole writes and flushes on file descriptors: interrupted and short writes
// are retried, so callers only see real failures.

#include <string_view>

namespace rix::io {

// Writes every byte. Returns 0, or the error number of the failure (EIO when
// the system wrote nothing without saying why).
int write_all(int fd, std::string_view bytes) noexcept;

// Forces the file's data to storage. Returns 0 or the error number.
int sync(int fd) noexcept;

}  // namespace rix::io
