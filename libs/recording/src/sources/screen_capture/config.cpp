#include "rix/recording/sources/screen_capture/config.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "rix/log/log.h"
#include "rix/recording/sources/screen_capture.h"
#include "rix/recording/sources/screen_capture/target.h"

namespace rix::recording::sources::screen_capture {

namespace {

constexpr std::string_view kConfigTarget = "rix_recording::sources::screen_capture";
// The audio channel between the stream's callback and the source.
constexpr std::size_t kSystemAudioBuffer = 128;
constexpr std::size_t kSourceHealthCapacity = 32;

std::uint32_t even_size(double v) {
  const double clamped = std::clamp(std::trunc(v), 0.0, 4294967295.0);
  const auto whole = static_cast<std::uint32_t>(clamped) & ~1u;
  return whole == 0 ? 2 : whole;
}

std::optional<tarko_targets::DisplayImpl> find_display(tarko_targets::DisplayId id,
                                                       const std::optional<std::string>& x_display) {
  for (auto& d : tarko_targets::DisplayImpl::list(x_display)) {
    if (d.id() == id) return d;
  }
  return std::nullopt;
}

}  // namespace

Result<VazuzoZevtureConfig> VazuzoZevtureConfig::init(ScreenCaptureInit in) {
  const auto display = find_display(in.display, in.x_display);
  if (!display) return fail("Bounds");
  const auto& mode = display->current_mode();
  const std::uint32_t display_fps = validated_refresh_rate(mode ? mode->refresh_rate : 0);
  // A monitor without an active output has no mode: its rectangle (pixels
  // on X11) is its size.
  const double pixel_w = mode ? mode->pixel_width : display->logical_bounds().width;
  const double pixel_h = mode ? mode->pixel_height : display->logical_bounds().height;
  double native_w = 0;
  double native_h = 0;
  const auto scale = display->scale();
  if (in.crop_bounds && scale) {
    native_w = even_size(in.crop_bounds->width * *scale);
    native_h = even_size(in.crop_bounds->height * *scale);
  } else {
    native_w = pixel_w;
    native_h = pixel_h;
  }
  const auto [out_w, out_h] = constrain_capture_size(in.max_size, native_w, native_h);
  log::info(kConfigTarget, "Screen capture configured",
            {{"crop_bounds", in.crop_bounds ? fmt::format("{}x{} at {},{}", in.crop_bounds->width,
                                                          in.crop_bounds->height, in.crop_bounds->x, in.crop_bounds->y)
                                            : std::string("none")},
             {"display_physical_size", fmt::format("{}x{}", pixel_w, pixel_h)},
             {"native_output_width", native_w},
             {"native_output_height", native_h},
             {"output_width", out_w},
             {"output_height", out_h}});
  const std::uint32_t fps = std::max<std::uint32_t>(std::min(in.requested_fps, display_fps), 1);

  VazuzoZevtureConfig config;
  config.crop_bounds = in.crop_bounds;
  config.display = in.display;
  config.fps = fps;
  config.show_cursor = in.show_cursor;
  config.excluded_windows = std::move(in.excluded_windows);
  config.start_time = in.start_time;
  config.video_info = media_info::VideoInfo{AV_PIX_FMT_NV12,
                                            static_cast<std::uint32_t>(std::clamp(out_w, 0.0, 4294967295.0)),
                                            static_cast<std::uint32_t>(std::clamp(out_h, 0.0, 4294967295.0)),
                                            {1, 1'000'000},
                                            {static_cast<std::int32_t>(fps), 1}};
  config.system_audio = in.system_audio;
  config.x_display = std::move(in.x_display);
  return config;
}

Result<ScreenSources> VazuzoZevtureConfig::to_sources() const {
  auto [stop_tx, stop_rx] = rt::broadcast<macos::tvk::StreamError>(1);
  const auto buffer_size = macos::get_screen_buffer_size();
  log::debug(macos::kTarget, "Screen capture buffer size", {{"buffer_size", buffer_size}});
  auto [frame_tx, frame_rx] =
      rt::channel<CapturedVideoFrame>(static_cast<std::size_t>(std::min<std::uint64_t>(buffer_size, 1u << 20)));
  std::optional<AudioFrameSender> audio_tx;
  std::optional<AudioFrameReceiver> audio_rx;
  if (system_audio) {
    auto [tx, rx] = rt::channel<CapturedAudioFrame>(kSystemAudioBuffer);
    audio_tx.emplace(std::move(tx));
    audio_rx.emplace(std::move(rx));
  }
  if (!find_display(display, x_display)) return fail(fmt::format("NoDisplay: Id '{}'", display.value));
  log::debug(macos::kTarget, fmt::format("size: {}x{}", video_info.width, video_info.height));

  auto [health_tx, health_rx] = rt::channel<PipelineHealthEvent>(kSourceHealthCapacity);
  macos::StreamChannels channels{std::move(frame_tx),
                                 std::move(audio_tx),
                                 stop_tx,
                                 std::move(health_tx),
                                 std::make_shared<VideoCaptureCounters>(),
                                 std::make_shared<SystemAudioCounters>()};
  macos::StreamParams params{display,           crop_bounds,      fps,      show_cursor, system_audio, video_info.width,
                             video_info.height, excluded_windows, x_display};
  auto capturer = macos::build_capturer(params, channels, "initial", true);
  if (!capturer) return std::unexpected(capturer.error());
  macos::StreamPair stream{std::make_shared<std::atomic<bool>>(false),
                           std::make_shared<macos::tvk::Capturer>(std::move(*capturer))};

  ScreenSources sources{
      macos::VideoSourceParts{stream, params, channels, std::make_shared<VideoFrameReceiver>(std::move(frame_rx)),
                              stop_tx.subscribe(), std::move(health_rx), video_info},
      std::nullopt};
  if (audio_rx) {
    sources.system_audio.emplace(std::move(*audio_rx), stream, stop_tx.subscribe(), channels.audio_counters);
  }
  (void)stop_rx;
  return sources;
}

}  // namespace rix::recording::sources::screen_capture
