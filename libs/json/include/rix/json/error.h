#pragma once
// The error of a JSON read: one message and, once known, the line and column
// where reading stopped. A message raised while reading buffered content has
// no position yet; the text reader that buffered it gives it one.

#include <cstddef>
#include <expected>
#include <string>

#include <fmt/format.h>

namespace rix::json {

struct ReadError {
  std::string message;
  std::size_t line = 0;  // 0 while the position is unknown
  std::size_t column = 0;

  bool positioned() const noexcept { return line != 0; }
  // "message at line L column C", or the message alone without a position.
  std::string display() const {
    return positioned() ? fmt::format("{} at line {} column {}", message, line, column) : message;
  }
};

template <typename T>
using Read = std::expected<T, ReadError>;

inline std::unexpected<ReadError> read_error(std::string message) {
  return std::unexpected(ReadError{std::move(message)});
}

template <typename... Args>
std::unexpected<ReadError> read_errorf(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected(ReadError{fmt::format(f, std::forward<Args>(args)...)});
}

// The standard data-error texts.
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string invalid_length(std::size_t len, std::string_view expected);
// "unknown variant `x`, expected one of `a`, `b`, `c`" (two names: "`a` or `b`").
std::string unknown_variant(std::string_view name, const std::string_view* names, std::size_t count);
// "struct X with N elements" / "... with 1 element".
std::string with_elements(std::string_view what, std::size_t n);

}  // namespace rix::json
