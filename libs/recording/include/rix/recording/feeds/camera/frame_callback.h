#pragma once
// The frame callback of a camera capture: runs on the capture's delivery
// thread for every buffer, stamps it, hands the native buffer on when anyone
// listens, converts it when the first frame is still to be described or
// anyone listens for converted frames, and never waits.

#include <atomic>
#include <cstdint>
#include <optional>

#include "rix/camera_avfoundation/delegate.h"
#include "rix/recording/feeds/camera/types.h"
#include "rix/rt/oneshot.h"

namespace rix::recording::feeds::camera {

// Frame callbacks of every camera of the process.
inline std::atomic<std::uint64_t> CAMERA_CALLBACK_COUNTER{0};

struct FrameCallbackState {
  std::optional<rt::OneshotSender<VideoInfo>> first_frame;
  FrameRecipients recipients;
  std::uint32_t frame_rate = 30;
};

void on_camera_frame(FrameCallbackState& state, const camera_avfoundation::CallbackOutputData& data);

}  // namespace rix::recording::feeds::camera
