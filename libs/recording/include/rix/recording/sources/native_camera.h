#pragma once
// The camera pipeline's video source: it registers a native-frame sender on
// the camera feed and forwards the feed's native frames into the pipeline's
// video channel (never waiting: a full pipeline channel loses the frame)
// until it is stopped.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include <asio/awaitable.hpp>

#include "rix/base/error.h"
#include "rix/recording/feeds/camera/camera_feed.h"
#include "rix/rt/oneshot.h"

namespace rix::recording::sources::native_camera {

using feeds::camera::NativeCameraFrame;

// The feed's side of the source: frames queued between feed and forwarder.
inline constexpr std::size_t kNativeChannelCapacity = 8;
// How long the set-up waits for the feed to take the sender.
inline constexpr std::chrono::milliseconds kAddSenderLimit{1500};

// Moves frames from `frames` into `video` until the stop flag is set, the
// stop notifier fires or the feed's side of `frames` ends.
asio::awaitable<void> forward_native_frames(rt::Receiver<NativeCameraFrame> frames, rt::Sender<NativeCameraFrame> video,
                                            std::shared_ptr<std::atomic<bool>> stop,
                                            rt::OneshotReceiver<bool> stop_notifier);

class NativeCameraSource {
 public:
  // Registers a sender of `capacity` frames on the feed (waiting at most
  // 1.5 s for its answer: "Timed out adding native camera sender", or
  // "Failed to add native camera sender" caused by the feed's error) and
  // starts the forwarding task on the current runtime.
  static asio::awaitable<Result<NativeCameraSource>> setup(std::shared_ptr<feeds::camera::CameraFeedRef> feed,
                                                           rt::Sender<NativeCameraFrame> video, std::size_t capacity);

  // Logs "Native camera source: stopping", sets the stop flag and fires the
  // stop notifier; always succeeds.
  Status stop();
  bool stopped() const { return stop_->load(); }

 private:
  NativeCameraSource(std::shared_ptr<std::atomic<bool>> stop, rt::OneshotSender<bool> notifier)
      : stop_(std::move(stop)), notifier_(std::move(notifier)) {}
  std::shared_ptr<std::atomic<bool>> stop_;
  std::optional<rt::OneshotSender<bool>> notifier_;
};

}  // namespace rix::recording::sources::native_camera
