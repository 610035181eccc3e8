#pragma once
// Panics and broken invariants.
//
// rix::panic throws rix::Panic, which must only be caught at fixed boundaries
// (a task, a thread, an actor loop, a platform callback): catch_panic is that
// boundary and reports "Suppressed panic in <where>". rix::fatal is for a
// broken invariant: it reports and aborts the process.

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

namespace rix {

class Panic : public std::exception {
 public:
  explicit Panic(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

[[noreturn]] void panic(std::string message);

template <typename... Args>
[[noreturn]] void panicf(fmt::format_string<Args...> f, Args&&... args) {
  panic(fmt::format(f, std::forward<Args>(args)...));
}

[[noreturn]] void fatal(std::string_view message);

// How panics and fatal errors are reported. The logging library installs one
// that writes structured events; the default writes to standard error.
enum class PanicKind { Suppressed, Fatal };
using PanicReporter = std::function<void(PanicKind, std::string_view where, std::string_view message)>;
void set_panic_reporter(PanicReporter reporter);
void report_panic(PanicKind kind, std::string_view where, std::string_view message);

// The message of an in-flight exception (Panic or any other), for boundaries.
std::string current_exception_message();

// Runs f at a panic boundary. Returns its value, or nullopt (after reporting
// "Suppressed panic in <where>: <message>") when it panicked or threw.
template <typename F>
auto catch_panic(std::string_view where, F&& f) -> std::optional<
    std::conditional_t<std::is_void_v<std::invoke_result_t<F>>, std::monostate, std::invoke_result_t<F>>> {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
      std::invoke(std::forward<F>(f));
      return std::monostate{};
    } else {
      return std::invoke(std::forward<F>(f));
    }
  } catch (...) {
    report_panic(PanicKind::Suppressed, where, current_exception_message());
    return std::nullopt;
  }
}

}  // namespace rix
