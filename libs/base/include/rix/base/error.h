#pragma once
// Errors are values. An Error carries a display text, a portable code (a kind
// and, when the operating system reported it, the errno) and an optional chain
// of causes; it is cheap to copy (the chain is shared) and safe to hand between
// threads. Callers decide by code, never by comparing texts.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace rix {

// What went wrong, independent of the words used to say it.
enum class ErrorKind : std::uint8_t {
  Other,             // nothing more specific is known
  NotFound,          // ENOENT, a missing device or entry
  PermissionDenied,  // EACCES, EPERM
  AlreadyExists,     // EEXIST
  InvalidInput,      // a caller's argument or setting is unusable (EINVAL)
  InvalidData,       // stored or received data is malformed
  Unsupported,       // ENOTSUP, ENOSYS, a format or device that cannot be used
  TimedOut,          // ETIMEDOUT, a bounded wait ran out
  Cancelled,         // ECANCELED, stopped on request
  StorageFull,       // ENOSPC, EDQUOT, EFBIG
  Busy,              // EBUSY, EAGAIN, a lock held elsewhere
  Interrupted,       // EINTR
  Io,                // EIO and other device or transfer failures
};

// The kind's short English name ("not found", ...), for logs and tests.
std::string_view to_string(ErrorKind kind) noexcept;
// The kind an errno value belongs to.
ErrorKind kind_from_errno(int err) noexcept;

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorKind kind = ErrorKind::Other) : message_(std::move(message)), kind_(kind) {}
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}
  // An error reported by the operating system: its kind follows from `err`.
  static Error os(std::string message, int err) {
    Error e(std::move(message), kind_from_errno(err));
    e.os_error_ = err;
    return e;
  }

  template <typename... Args>
  static Error format(fmt::format_string<Args...> f, Args&&... args) {
    return Error(fmt::format(f, std::forward<Args>(args)...));
  }

  // The text of this error alone, without its causes.
  const std::string& message() const noexcept { return message_; }
  // The error that led to this one, or nullptr.
  const Error* cause() const noexcept { return cause_.get(); }
  // The kind of this error; a wrapper without a kind of its own has its
  // cause's kind.
  ErrorKind kind() const noexcept;
  // The errno behind this error or its nearest cause that has one, else 0.
  int os_error() const noexcept;
  // This error with its kind set (the text and causes are kept).
  Error with_kind(ErrorKind kind) && {
    kind_ = kind;
    return std::move(*this);
  }
  // This error's text followed by every cause, joined with ": ".
  std::string display() const;
  // The messages of this error and all its causes, outermost first.
  std::vector<std::string> chain() const;

  // Wraps this error as the cause of a new one with the given text.
  Error context(std::string message) const& { return Error(std::move(message), *this); }
  Error context(std::string message) && { return Error(std::move(message), std::move(*this)); }

  friend bool operator==(const Error& a, const Error& b) { return a.display() == b.display(); }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  ErrorKind kind_ = ErrorKind::Other;
  int os_error_ = 0;
};

template <typename T, typename E = Error>
using Result = std::expected<T, E>;

using Status = Result<void>;

inline std::unexpected<Error> fail(std::string message, ErrorKind kind = ErrorKind::Other) {
  return std::unexpected(Error(std::move(message), kind));
}

template <typename... Args>
std::unexpected<Error> failf(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected(Error(fmt::format(f, std::forward<Args>(args)...)));
}

// An error built from errno (or a given error number): "<what>: <strerror>",
// carrying the number and its kind.
Error errno_error(std::string_view what, int err);
Error errno_error(std::string_view what);
// The same without a prefix: the text is strerror(err) alone.
Error os_error(int err);

namespace detail {
template <typename T, typename E>
T take_value(std::expected<T, E>&& r) {
  return std::move(*r);
}
template <typename E>
void take_value(std::expected<void, E>&&) {}
}  // namespace detail

}  // namespace rix

template <>
struct fmt::formatter<rix::Error> : fmt::formatter<std::string> {
  auto format(const rix::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string>::format(e.display(), ctx);
  }
};

// Evaluates a Result expression; on error returns the error from the enclosing
// function, otherwise yields the value (nothing for Result<void>).
#define RIX_TRY(...)                                                                  \
  ({                                                                                  \
    auto rix_try_result_ = (__VA_ARGS__);                                             \
    if (!rix_try_result_) return std::unexpected(std::move(rix_try_result_).error()); \
    ::rix::detail::take_value(std::move(rix_try_result_));                            \
  })

// The same for coroutines. Keep co_await out of the argument: await into a
// local first, then RIX_CO_TRY(local).
#define RIX_CO_TRY(...)                                                                  \
  ({                                                                                     \
    auto rix_try_result_ = (__VA_ARGS__);                                                \
    if (!rix_try_result_) co_return std::unexpected(std::move(rix_try_result_).error()); \
    ::rix::detail::take_value(std::move(rix_try_result_));                               \
  })
