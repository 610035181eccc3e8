#pragma once
// One attempt to start capturing the chosen camera and format: in native
// mode the device is set to the format and the rate's frame interval; in
// compatibility mode it runs with its defaults. The attempt then waits a
// bounded time for the first frame.

#include <expected>

#include "rix/camera/capture.h"
#include "rix/recording/feeds/camera/types.h"

namespace rix::recording::feeds::camera {

struct CaptureAttempt {
  rix::camera::CaptureHandle handle;
  CameraInfo camera;
  VideoInfo video_info;
};

// round2 of the rate, rounded half away from zero, at least 1.
std::uint32_t integer_frame_rate(float frame_rate);

// Blocks the calling thread (configuration, then the first-frame wait).
std::expected<CaptureAttempt, SetInputError> start_camera_capture_attempt(const CameraFormat& format,
                                                                          const CameraInfo& camera,
                                                                          FrameRecipients recipients,
                                                                          bool compatibility,
                                                                          const CameraTimings& timings);

}  // namespace rix::recording::feeds::camera
