// The camera frame callback.

#include "rix/recording/feeds/camera/frame_callback.h"

#include <fmt/format.h>

#include "rix/camera_ffmpeg/conversion.h"
#include "rix/log/log.h"

namespace rix::recording::feeds::camera {

void on_camera_frame(FrameCallbackState& state, const camera_avfoundation::CallbackOutputData& data) {
  const std::uint64_t n = CAMERA_CALLBACK_COUNTER.fetch_add(1);
  const auto& buffer = data.sample_buffer;
  // Host ticks are monotonic nanoseconds here: the buffer's capture time, or
  // the callback's own time when the device gave none.
  const timestamp::Timestamp stamp =
      timestamp::MachAbsoluteTime{buffer.pts_ns().value_or(timestamp::MachAbsoluteTime::now().ticks)};

  auto& native = state.recipients.native;
  if (native.listeners->load() > 0 && native.try_send) {
    // The buffer's bytes are shared, not copied.
    (void)native.try_send(NativeCameraFrame{stamp, buffer});
  }

  auto& frames = state.recipients.frames;
  if (!state.first_frame && frames.listeners->load() == 0) return;
  auto converted = camera_ffmpeg::sample_buf_as_ffmpeg(buffer);
  if (!converted) return;
  converted->av()->pts =
      static_cast<std::int64_t>(data.elapsed.secs() * 1'000'000 + data.elapsed.subsec_nanos() / 1000);
  if (state.first_frame) {
    auto reply = std::move(*state.first_frame);
    state.first_frame.reset();
    VideoInfo info;
    info.pixel_format = converted->format();
    info.width = static_cast<std::uint32_t>(converted->width());
    info.height = static_cast<std::uint32_t>(converted->height());
    info.time_base = {1, 1'000'000};
    info.frame_rate = {static_cast<std::int32_t>(state.frame_rate), 1};
    (void)reply.send(info);
  }
  const bool sent = frames.try_send && frames.try_send(CameraFrame{stamp, std::move(*converted)});
  if (!sent && n % 30 == 0) {
    log::warn(kTarget, fmt::format("Camera callback: failed to send frame {} to actor (mailbox full?)", n));
  }
}

}  // namespace rix::recording::feeds::camera
