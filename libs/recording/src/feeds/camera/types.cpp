// The camera feed's vocabulary: identities, errors, stop signals, the shared
// set-up outcome and the permits.

#include "rix/recording/feeds/camera/types.h"

#include <cmath>

#include <fmt/format.h>

namespace rix::recording::feeds::camera {

bool DeviceOrModelID::matches(const CameraInfo& camera) const {
  if (const auto* id = std::get_if<std::string>(&value_)) return camera.unique_id == *id;
  return camera.model_id && *camera.model_id == std::get<ModelID>(value_);
}

std::string DeviceOrModelID::debug() const {
  if (const auto* id = std::get_if<std::string>(&value_)) return fmt::format("DeviceID(\"{}\")", *id);
  const auto& m = std::get<ModelID>(value_);
  return fmt::format("ModelID(ModelID {{ vid: \"{}\", pid: \"{}\" }})", m.vid, m.pid);
}

std::string SetInputError::display() const {
  switch (kind_) {
    case Kind::Locked: return "FeedLocked";
    case Kind::DeviceNotFound: return "DeviceNotFound";
    case Kind::BuildStreamCrashed: return "BuildStreamCrashed";
    case Kind::SetupCancelled: return "Camera setup was cancelled by a newer selection";
    case Kind::InvalidFormat: return "InvalidFormat";
    case Kind::Timeout: return "CameraTimeout";
    case Kind::StartCapturing: return fmt::format("StartCapturing/{}", text_);
    case Kind::Initialisation: return "Failed to initialize camera";
  }
  return text_;
}

std::pair<StopSender, StopReceiver> stop_channel() { return rt::exact_channel<std::monostate>(1); }

void send_stop(const StopSender& stop) { (void)stop.try_send(std::monostate{}); }

SharedSetupOutcome::SharedSetupOutcome() : state_(std::make_shared<State>()) {}

void SharedSetupOutcome::resolve(CameraSetupOutcome outcome) const {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->value) return;
    state_->value = std::move(outcome);
  }
  state_->done.cancel();
}

bool SharedSetupOutcome::is_resolved() const { return state_->done.is_cancelled(); }

asio::awaitable<CameraSetupOutcome> SharedSetupOutcome::wait() const { return wait_on(state_); }

asio::awaitable<CameraSetupOutcome> SharedSetupOutcome::wait_on(std::shared_ptr<State> state) {
  auto done = state->done.cancelled();
  co_await std::move(done);
  std::lock_guard lock(state->mutex);
  co_return *state->value;
}

CameraSetupOutcome SharedSetupOutcome::wait_blocking() const {
  state_->done.wait();
  std::lock_guard lock(state_->mutex);
  return *state_->value;
}

std::optional<SetupPermits::Permit> SetupPermits::try_acquire(const std::shared_ptr<SetupPermits>& permits) {
  std::size_t free = permits->free_.load();
  while (free > 0) {
    if (permits->free_.compare_exchange_weak(free, free - 1)) return Permit(permits);
  }
  return std::nullopt;
}

float round2(float x) { return std::round(x * 100.0F) / 100.0F; }

}  // namespace rix::recording::feeds::camera
