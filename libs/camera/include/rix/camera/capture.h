#pragma once
// A running capture: the opened device and the delivery thread that waits for
// its buffers and hands them to the frame delegate. Starting and stopping
// captures of all cameras are serialised by one process-wide lock. Stopping is
// bounded: a device that hangs is left to its thread, which ends whenever the
// device lets go, and the stop returns after its time limit.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "rix/base/error.h"
#include "rix/camera_avfoundation/delegate.h"
#include "rix/camera_avfoundation/device.h"

namespace rix::camera {

// Held while a capture's device is configured and started, and while one is
// stopped.
std::mutex& capture_config_lock();

inline constexpr std::chrono::milliseconds kDefaultStopLimit{2000};

class CaptureHandle {
 public:
  // Starts streaming on a configured device (the caller holds the capture
  // configuration lock) and its delivery thread, named "camera-delivery".
  static Result<CaptureHandle> start(std::unique_ptr<camera_avfoundation::Device> device,
                                     camera_avfoundation::CallbackOutputDelegate delegate);

  CaptureHandle(CaptureHandle&&) noexcept = default;
  CaptureHandle& operator=(CaptureHandle&& o) noexcept;
  ~CaptureHandle();

  // Stops once: under the capture lock, asks the delivery thread to end and
  // waits at most `limit` for it (the thread stops the device). Later calls
  // and the destructor do nothing more. Always succeeds.
  void stop_capturing(std::chrono::milliseconds limit = kDefaultStopLimit);
  // The device failed (vanished) and delivers no more.
  bool device_failed() const;
  bool stopped() const { return state_ == nullptr || stopped_; }

  struct State;

 private:
  explicit CaptureHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
  bool stopped_ = false;
};

}  // namespace rix::camera
