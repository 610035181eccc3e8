// The capture attempt: find and open the device, configure it (native mode),
// start the capture under the process-wide capture lock, wait for the first
// frame.

#include "rix/recording/feeds/camera/capture_attempt.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "rix/log/log.h"
#include "rix/recording/feeds/camera/frame_callback.h"

namespace rix::recording::feeds::camera {
namespace {

namespace cav = camera_avfoundation;
constexpr const char* kPlatformTarget = "rix_camera::macos";

SetInputError start_capturing(std::string text) {
  return SetInputError(SetInputError::Kind::StartCapturing, std::move(text));
}

}  // namespace

std::uint32_t integer_frame_rate(float frame_rate) {
  const double r = std::round(static_cast<double>(round2(frame_rate)));
  if (!(r >= 1.0)) return 1;
  if (r >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

std::expected<CaptureAttempt, SetInputError> start_camera_capture_attempt(const CameraFormat& format,
                                                                          const CameraInfo& camera,
                                                                          FrameRecipients recipients,
                                                                          bool compatibility,
                                                                          const CameraTimings& timings) {
  auto [first_tx, first_rx] = rt::oneshot<VideoInfo>();
  auto state = std::make_shared<FrameCallbackState>();
  state->first_frame.emplace(std::move(first_tx));
  state->recipients = std::move(recipients);
  state->frame_rate = integer_frame_rate(format.frame_rate);

  auto found = rix::camera::find_device(camera);
  if (!found) return std::unexpected(start_capturing("Device not found"));
  auto opened = rix::camera::open_device(*found);
  if (!opened) return std::unexpected(start_capturing(opened.error().display()));
  auto device = std::move(*opened);

  const std::string pixel_format = cav::code_text(format.native.code);
  bool offered_format = false;
  if (!compatibility) {
    auto offered = device->formats();
    offered_format = offered && std::any_of(offered->begin(), offered->end(),
                                            [&](const cav::NativeFormat& f) { return f.code == format.native.code; });
    if (!offered_format) {
      log::warn(kPlatformTarget, "Native camera pixel format not offered by video output, using default conversion",
                {{"pixel_format", pixel_format}});
    }
  }

  auto delegate = cav::CallbackOutputDelegate::with(
      [state](const cav::CallbackOutputData& data) { on_camera_frame(*state, data); });
  // The delegate (and with it the first-frame sender) now lives with the
  // capture: a capture that ends before its first frame closes the signal.
  state.reset();

  std::optional<rix::camera::CaptureHandle> handle;
  {
    std::lock_guard lock(rix::camera::capture_config_lock());
    if (!compatibility) {
      // The device's active format and pixel format are one S_FMT here: a
      // pixel format the device does not offer leaves its default in place;
      // a driver that refuses an offered one fails the attempt, as a device
      // that cannot be configured does.
      if (offered_format) {
        if (auto set = device->set_format(format.native.code, format.width, format.height); !set)
          return std::unexpected(start_capturing(set.error().display()));
      }
      const float rate = round2(format.frame_rate);
      if (auto interval = rix::camera::min_frame_duration_for_rate(format.native, rate)) {
        if (auto set_rate = device->set_frame_interval(*interval); !set_rate) {
          log::warn(kPlatformTarget,
                    fmt::format("Failed to set camera min frame duration: {}", set_rate.error().display()),
                    {{"frame_rate", rate}});
        }
      } else {
        log::warn(kPlatformTarget, "No frame-rate range matches the selected camera rate, using device default",
                  {{"frame_rate", rate}});
      }
    }
    auto started = rix::camera::CaptureHandle::start(std::move(device), std::move(delegate));
    if (!started) return std::unexpected(start_capturing(started.error().display()));
    handle.emplace(std::move(*started));
  }

  auto first = first_rx.recv_blocking_for(timings.first_frame);
  if (first) return CaptureAttempt{std::move(*handle), *found, *first};
  handle->stop_capturing(timings.capture_stop_limit);
  if (first.error() == rt::OneshotError::Closed)
    return std::unexpected(SetInputError(SetInputError::Kind::Initialisation));
  return std::unexpected(SetInputError(SetInputError::Kind::Timeout, "deadline has elapsed"));
}

}  // namespace rix::recording::feeds::camera
