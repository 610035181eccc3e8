#pragma once
// One camera set-up: a worker task takes a permit of the feed's set-up
// semaphore and starts the "camera-capture" thread, which (one at a time in
// the process, under the camera worker lock) finds the camera, chooses the
// format, starts the capture natively or else in compatibility mode, reports
// the result to the shared outcome and to the feed, and keeps the capture
// running until the feed sends the stop signal or drops every stop sender.

#include <cstdint>
#include <optional>
#include <utility>

#include "rix/recording/feeds/camera/camera_feed.h"
#include "rix/recording/feeds/camera/types.h"

namespace rix::recording::feeds::camera {

struct SetupInputs {
  // Present for a reconnect of the camera of a locked feed.
  std::optional<std::uint64_t> lock_generation;
  FeedLink feed;
  DeviceOrModelID id;
  std::optional<CameraFormatPreference> preference;
  rt::CancellationToken token;
  std::shared_ptr<SetupPermits> permits;
  FrameRecipients recipients;
  std::uint64_t attempt = 0;
  CameraTimings timings;
};

// Must run inside the runtime (it spawns tasks); returns at once with the
// shared outcome (resolved within the set-up deadline) and the stop sender.
std::pair<SharedSetupOutcome, StopSender> spawn_camera_setup(SetupInputs inputs);

// Whole capture sessions of the process, one at a time.
std::mutex& camera_worker_lock();

}  // namespace rix::recording::feeds::camera
