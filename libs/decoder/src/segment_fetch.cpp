#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"  // g++ 12 false positive on expected<> moves

#include "rix/decoder/segment_fetch.h"

#include <cmath>

#include "rix/log/log.h"
#include "rix/rt/task.h"

namespace rix::decoder {

namespace {
constexpr std::string_view kTarget = "rix_rendering::decoder";

asio::awaitable<std::optional<DecodedSegmentFrames>> fetch(std::shared_ptr<const RecordingSegmentDecoders> d, double t,
                                                           ClipOffsets offsets, bool needs_camera, bool needs_display,
                                                           bool initial, std::optional<std::uint32_t> index) {
  const bool want_camera = needs_camera && d->camera;
  DecodedSegmentFrames out;
  out.screen_width = d->screen->width;
  out.screen_height = d->screen->height;
  out.segment_time = t;
  out.recording_time = t + d->recording_offset;
  out.has_camera = d->camera != nullptr;
  const double camera_time = t + static_cast<double>(offsets.camera);
  auto camera_request = [d, camera_time, initial]() -> asio::awaitable<std::optional<DecodedFrame>> {
    if (initial) {
      auto op = get_frame_initial(d->camera, camera_time);
      co_return co_await std::move(op);
    }
    auto op = get_frame(d->camera, camera_time);
    co_return co_await std::move(op);
  };
  if (!needs_display) {
    if (want_camera) {
      auto op = camera_request();
      out.camera_frame = co_await std::move(op);
    }
    log::debug(kTarget,
               initial ? "get_frames_initial: skipping display decoding (needs_display=false)"
                       : "get_frames: skipping display decoding (needs_display=false)",
               {{"segment_time", t}});
    co_return out;
  }
  // Both requests at once: the camera's as a child task.
  std::optional<rt::JoinHandle<std::optional<DecodedFrame>>> camera;
  if (want_camera) camera = rt::spawn(camera_request());
  auto screen_op = initial ? get_frame_initial(d->screen, t, index) : get_frame(d->screen, t, index);
  out.screen_frame = co_await std::move(screen_op);
  if (camera) {
    auto join = camera->join();
    auto joined = co_await std::move(join);
    if (joined) out.camera_frame = std::move(*joined);
  }
  if (!out.screen_frame) {
    if (!initial) log::warn(kTarget, "screen decoder returned no frame", {{"segment_time", t}});
    co_return std::nullopt;
  }
  co_return out;
}
}  // namespace

asio::awaitable<std::optional<DecodedSegmentFrames>> get_frames(std::shared_ptr<const RecordingSegmentDecoders> d,
                                                                double segment_time, ClipOffsets offsets,
                                                                bool needs_camera, bool needs_display,
                                                                std::optional<std::uint32_t> index) {
  auto op = fetch(std::move(d), segment_time, offsets, needs_camera, needs_display, false, index);
  co_return co_await std::move(op);
}

asio::awaitable<std::optional<DecodedSegmentFrames>> get_frames_initial(
    std::shared_ptr<const RecordingSegmentDecoders> d, double segment_time, ClipOffsets offsets, bool needs_camera,
    bool needs_display, std::optional<std::uint32_t> index) {
  auto op = fetch(std::move(d), segment_time, offsets, needs_camera, needs_display, true, index);
  co_return co_await std::move(op);
}

std::vector<double> backtrack_candidates(double segment_time, double fps) {
  std::vector<double> out;
  if (!(segment_time > 0.0) || fps == 0.0) return out;
  for (const std::uint32_t n : kBacktrackSteps) {
    const double c = segment_time - static_cast<double>(n) / fps;
    // A tiny negative remainder of an exact step is the start itself.
    if (c >= -1e-9) out.push_back(std::max(c, 0.0));
  }
  return out;
}

asio::awaitable<std::optional<DecodedSegmentFrames>> recover_initial_frames_with_backtrack(
    std::shared_ptr<const RecordingSegmentDecoders> d, double segment_time, ClipOffsets offsets, bool needs_camera,
    bool needs_display, std::uint32_t frame_number, double fps) {
  for (const double c : backtrack_candidates(segment_time, fps)) {
    auto prime = get_frames(d, c, offsets, needs_camera, needs_display);
    auto primed = co_await std::move(prime);
    if (!primed) continue;
    primed.reset();
    log::warn(kTarget, "Recovered initial frame by backtracking decode",
              {{"frame_number", frame_number},
               {"segment_time", segment_time},
               {"recovery_time", c},
               {"backtrack_ms", static_cast<std::int64_t>(std::round((segment_time - c) * 1000.0))}});
    auto again = get_frames(d, segment_time, offsets, needs_camera, needs_display);
    auto frames = co_await std::move(again);
    if (frames) co_return frames;
  }
  co_return std::nullopt;
}

asio::awaitable<std::optional<DecodedSegmentFrames>> decode_segment_frames_with_retry(
    std::shared_ptr<const RecordingSegmentDecoders> d, double segment_time, ClipOffsets offsets, bool needs_camera,
    bool needs_display, bool is_initial, std::uint32_t frame_number, double fps, RetryTiming timing,
    std::optional<std::uint32_t> index) {
  const std::uint32_t max_retries = is_initial ? 5 : 2;
  for (std::uint32_t retry = 0; retry < max_retries;) {
    if (retry > 0) {
      auto pause = rt::sleep(is_initial ? timing.initial_step * (retry + 1) : timing.ordinary_pause);
      co_await std::move(pause);
    }
    auto op = is_initial ? get_frames_initial(d, segment_time, offsets, needs_camera, needs_display, index)
                         : get_frames(d, segment_time, offsets, needs_camera, needs_display, index);
    auto frames = co_await std::move(op);
    if (frames) co_return frames;
    ++retry;
    if (retry < max_retries)
      log::warn(kTarget, "Frame decode failed, retrying...",
                {{"frame_number", frame_number},
                 {"segment_time", segment_time},
                 {"retry_count", retry},
                 {"is_initial", is_initial}});
  }
  if (!is_initial) co_return std::nullopt;
  auto recover = recover_initial_frames_with_backtrack(std::move(d), segment_time, offsets, needs_camera, needs_display,
                                                       frame_number, fps);
  co_return co_await std::move(recover);
}

}  // namespace rix::decoder
