#include "rix/recording/output_pipeline/core/pause.h"

#include "rix/log/log.h"

namespace rix::recording {

namespace {
constexpr std::string_view kTarget = "rix_recording::output_pipeline::core";
using timestamp::Duration;

std::uint64_t whole_ms(Duration d) {
  return static_cast<std::uint64_t>(std::min<timestamp::u128>(d.as_nanos() / 1'000'000, UINT64_MAX));
}

std::string nanos_text(Duration d) { return fmt::format("{}.{:09}s", d.secs(), d.subsec_nanos()); }
}  // namespace

SharedWallClockPause::SharedWallClockPause(PauseFlag pause_flag)
    : pause_flag_(pause_flag ? std::move(pause_flag) : make_pause_flag()), state_(std::make_shared<Mutex<State>>()) {}

SharedWallClockPause::Check SharedWallClockPause::check_at(timestamp::Instant now) const {
  const bool paused = pause_flag_->load(std::memory_order_acquire);
  // A poisoned lock is ignored: the state it guards is still consistent
  // enough to count pauses.
  auto state = state_->lock();
  if (paused) {
    if (!state->pause_started_at) state->pause_started_at = now;
  } else if (state->pause_started_at) {
    const auto start = *std::exchange(state->pause_started_at, std::nullopt);
    const Duration delta = now.duration_since(start);
    state->total_pause = state->total_pause.saturating_add(delta);
    log::debug(kTarget, "Shared pause state: resumed",
               {{"pause_delta_ms", whole_ms(delta)}, {"total_pause_ms", whole_ms(state->total_pause)}});
  }
  return Check{paused, state->total_pause};
}

Duration SharedWallClockPause::total_pause_duration() const { return state_->lock()->total_pause; }

SharedPauseState::SharedPauseState(PauseFlag pause_flag)
    : pause_flag_(pause_flag ? std::move(pause_flag) : make_pause_flag()), state_(std::make_shared<Mutex<State>>()) {}

Result<std::optional<Duration>> SharedPauseState::adjust(Duration timestamp) const {
  auto state = state_->lock();
  if (state.poisoned()) return fail("pause state lock poisoned: a holder panicked");
  if (pause_flag_->load(std::memory_order_acquire)) {
    if (!state->pause_started_at) state->pause_started_at = timestamp;
    return std::optional<Duration>();
  }
  if (state->pause_started_at) {
    const auto resume_at = *std::exchange(state->pause_started_at, std::nullopt);
    Duration delta;
    if (timestamp < resume_at) {
      log::warn(kTarget,
                "Timestamp anomaly: frame timestamp went backward during unpause (clock skew?), treating as zero delta",
                {{"resume_at", nanos_text(resume_at)}, {"current", nanos_text(timestamp)}});
    } else {
      delta = timestamp.saturating_sub(resume_at);
    }
    if (state->offset.as_nanos() + delta.as_nanos() > Duration::max().as_nanos()) {
      log::warn(kTarget, "Timestamp anomaly: pause offset overflow, clamping to MAX",
                {{"offset", nanos_text(state->offset)}, {"delta", nanos_text(delta)}});
      state->offset = Duration::max();
    } else {
      state->offset = state->offset.saturating_add(delta);
    }
  }
  if (state->offset > timestamp) {
    log::warn(kTarget, "Timestamp anomaly: adjusted timestamp underflow (clock skew?), using zero",
              {{"timestamp", nanos_text(timestamp)}, {"offset", nanos_text(state->offset)}});
    return std::optional<Duration>(Duration::zero());
  }
  return std::optional<Duration>(timestamp.saturating_sub(state->offset));
}

}  // namespace rix::recording
