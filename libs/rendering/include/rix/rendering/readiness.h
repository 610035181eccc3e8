#pragma once
// Readiness phases: the steps of building a renderer (and other start-up
// work) traced at debug level under the target "rix_rendering::readiness"
// with their elapsed time, so a slow start can be read from the log. A phase
// started while that level is off is inert and costs one level check.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace rix::rendering {

class Phase {
 public:
  static constexpr std::string_view kTarget = "rix_rendering::readiness";

  // Emits "start" and takes the next phase id when the trace is on.
  static Phase start(std::string_view name);
  // Emits `event` ("returned" by the callers) and makes the phase inert.
  void finish(std::string_view event);
  // An active phase dropped unfinished emits "dropped_before_finish".
  ~Phase();
  Phase(Phase&& other) noexcept;
  Phase& operator=(Phase&& other) noexcept;
  Phase(const Phase&) = delete;
  Phase& operator=(const Phase&) = delete;

  bool active() const { return active_.has_value(); }
  std::uint64_t id() const { return active_ ? active_->id : 0; }

 private:
  struct Active {
    std::string_view name;
    std::uint64_t id;
    std::chrono::steady_clock::time_point start;
  };
  Phase() = default;
  static void emit(const Active& phase, std::string_view event);
  std::optional<Active> active_;
};

}  // namespace rix::rendering
