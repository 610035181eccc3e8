#include "rix/recording/output_pipeline/start_gate.h"

#include "rix/log/log.h"

namespace rix::recording {

namespace {
constexpr std::string_view kTarget = "rix_recording::output_pipeline::start_gate";
}

std::shared_ptr<RecordingStartGate> RecordingStartGate::create() {
  return std::make_shared<RecordingStartGate>(timestamp::Instant::now());
}

RecordingStartGate::~RecordingStartGate() { delete armed_at_.load(); }

bool RecordingStartGate::store(const timestamp::Timestamps& arm) {
  auto* value = new timestamp::Timestamps(arm);
  const timestamp::Timestamps* expected = nullptr;
  if (armed_at_.compare_exchange_strong(expected, value, std::memory_order_acq_rel)) return true;
  delete value;  // another arm won
  return false;
}

bool RecordingStartGate::arm_at(const timestamp::Timestamps& arm, timestamp::Instant now) {
  if (!store(arm)) return false;
  const auto primed = now.checked_duration_since(created_at_).value_or(timestamp::Duration::zero());
  const auto primed_ms = primed.secs() * 1000 + primed.subsec_nanos() / 1'000'000;
  log::info(kTarget, "Recording start gate armed", {{"primed_for_ms", primed_ms}});
  return true;
}

std::optional<timestamp::Timestamps> RecordingStartGate::stored_arm_time() const {
  if (const auto* v = armed_at_.load(std::memory_order_acquire)) return *v;
  return std::nullopt;
}

std::optional<timestamp::Timestamps> RecordingStartGate::arm_time_at(const timestamp::Timestamps& now) {
  if (auto v = stored_arm_time()) return v;
  const auto age = now.instant.checked_duration_since(created_at_);
  if (!age || age->secs() < kFailsafeSecs) return std::nullopt;
  store(now);  // an arm that happened in between wins
  if (!failsafe_logged_.exchange(true)) {
    log::warn(kTarget, "Recording start gate was never armed; admitting capture", {{"failsafe_secs", kFailsafeSecs}});
  }
  return stored_arm_time();
}

std::optional<double> RecordingStartGate::offset_secs_at(const timestamp::Timestamp& t,
                                                         const timestamp::Timestamps& now) {
  const auto arm = arm_time_at(now);
  if (!arm) return std::nullopt;
  return t.signed_duration_since_secs(*arm);
}

}  // namespace rix::recording
