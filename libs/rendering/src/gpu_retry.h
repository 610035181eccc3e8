#pragma once
// The bounded retry of the frame render paths: three attempts; before the
// second and third, a warning, the caller's reset (which keeps the frame in
// flight before dropping GPU state) and a pause of (attempt) x unit.

#include <chrono>
#include <deque>
#include <optional>
#include <string_view>
#include <thread>

#include "rix/log/log.h"
#include "rix/rendering/rendering_error.h"

namespace rix::rendering::detail {

// An attempt's failure and whether the next attempt may cure it.
struct AttemptError {
  RenderingError error;
  bool retryable = false;
};

template <class T, class Reset, class Attempt>
std::expected<T, RenderingError> run_with_gpu_retry(std::string_view retry_message, std::uint32_t frame_number,
                                                    std::chrono::milliseconds pause_unit, Reset&& reset,
                                                    Attempt&& attempt) {
  std::optional<RenderingError> last;
  for (std::uint32_t n = 0; n < 3; ++n) {
    if (n >= 1) {
      log::warn("rix_rendering", std::string(retry_message), {{"frame_number", frame_number}, {"attempt", n + 1}});
      reset();
      std::this_thread::sleep_for(pause_unit * (n + 1));
    }
    std::expected<T, AttemptError> out = attempt(n + 1);
    if (out) return std::move(*out);
    if (!out.error().retryable) return std::unexpected(out.error().error);
    last = out.error().error;
  }
  return std::unexpected(last.value_or(RenderingError::buffer_mapping_wait_failed()));
}

// Frames kept across a retry are older than the one a call just got: hand
// out the oldest and keep the rest in order.
template <class F>
std::optional<F> oldest_first(std::deque<F>& kept, std::optional<F> latest) {
  if (kept.empty()) return latest;
  if (latest) kept.push_back(std::move(*latest));
  std::optional<F> oldest = std::move(kept.front());
  kept.pop_front();
  return oldest;
}

}  // namespace rix::rendering::detail
