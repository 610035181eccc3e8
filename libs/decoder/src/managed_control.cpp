#include "rix/decoder/managed_control.h"

#include <fmt/format.h>

namespace rix::decoder {

std::string display(DecoderType type) {
  switch (type) {
    case DecoderType::AssetReader: return "AVAssetReader (hardware)";
    case DecoderType::FfmpegHardware: return "FFmpeg (hardware)";
    case DecoderType::FfmpegSoftware: break;
  }
  return "FFmpeg (software)";
}

std::string ManagedVideoError::display() const {
  switch (kind_) {
    case Kind::InitializationFailed: return fmt::format("Managed video initialization failed: {}", message_);
    case Kind::DecodeFailed: return fmt::format("Managed video decode failed: {}", message_);
    case Kind::SeekFailed: return fmt::format("Managed video seek failed: {}", message_);
    case Kind::NoDecodableFrames: return "Managed video contains no decodable frames";
    case Kind::Cancelled: return "Managed video was cancelled";
    case Kind::WorkerPanicked: return "Managed video worker panicked";
    case Kind::WorkerExited: return "Managed video worker exited";
    case Kind::NotInitialized: return "Managed video is not initialized";
    case Kind::InitializationTimedOut: return "Managed video initialization timed out";
    case Kind::FrameRequestTimedOut: break;
  }
  return "Managed video frame request timed out";
}

ManagedVideoControl::ManagedVideoControl() : status_(rt::watch(ManagedVideoStatus{}).first) {}

std::shared_ptr<ManagedVideoControl> ManagedVideoControl::create() {
  return std::shared_ptr<ManagedVideoControl>(new ManagedVideoControl());
}

ManagedVideoError ManagedVideoControl::fail(ManagedVideoError error) {
  const std::lock_guard lock(mutex_);
  ManagedVideoStatus s = status_.borrow();
  if (s.failure) return *s.failure;
  status_.send_modify([&](ManagedVideoStatus& v) { v.failure = error; });
  return error;
}

std::optional<ManagedVideoError> ManagedVideoControl::failure() const { return status_.borrow().failure; }

void ManagedVideoControl::joined(bool panicked) {
  using K = ManagedVideoError::Kind;
  fail(ManagedVideoError::of(panicked ? K::WorkerPanicked : is_cancelled() ? K::Cancelled : K::WorkerExited));
  const std::lock_guard lock(mutex_);
  status_.send_modify(
      [](ManagedVideoStatus& v) { v.exit = v.failure ? *v.failure : ManagedVideoError::of(K::WorkerExited); });
}

void ManagedVideoControl::store_thread(std::thread thread) {
  const std::lock_guard lock(join_mutex_);
  join_handle_ = std::move(thread);
}

void ManagedVideoControl::join() {
  std::optional<std::thread> t;
  {
    const std::lock_guard lock(join_mutex_);
    t = std::exchange(join_handle_, std::nullopt);
  }
  if (t && t->joinable()) t->join();
  joined(false);
}

void ManagedVideoStopHandle::cancel() const {
  control_->set_cancelled();
  (void)control_->fail(ManagedVideoError::of(ManagedVideoError::Kind::Cancelled));
  auto [reply, receiver] = rt::oneshot<FrameReply>();
  { auto gone = std::move(receiver); }
  (void)requests_.try_send(GetFrame{0.0, 0, std::move(reply), std::nullopt});
}

}  // namespace rix::decoder
