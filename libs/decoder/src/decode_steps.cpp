#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"  // g++ 12 false positive on expected<> moves

#include "rix/decoder/decode_steps.h"

#include <fmt/format.h>

#include "rix/base/panic.h"
#include "rix/rt/task.h"

namespace rix::decoder {

asio::awaitable<SegmentDecoderPair> start_segment_decoders(VideoTrackToStart screen,
                                                           std::optional<VideoTrackToStart> camera, bool force_ffmpeg,
                                                           DecoderStartOptions options) {
  auto camera_step = [camera, force_ffmpeg, options]() -> asio::awaitable<Result<DecoderHandlePtr, std::string>> {
    if (!camera) co_return DecoderHandlePtr{};
    if (!camera->fps) co_return std::unexpected(std::string("Camera metadata missing"));
    auto op = spawn_decoder("camera", camera->path, *camera->fps, camera->start_offset, force_ffmpeg, options);
    auto r = co_await std::move(op);
    if (!r) co_return std::unexpected(fmt::format("Camera:{}", r.error()));
    co_return *r;
  };
  auto camera_task = rt::spawn(camera_step());
  SegmentDecoderPair out{std::unexpected(std::string()), DecoderHandlePtr{}};
  if (!screen.fps) {
    out.screen = std::unexpected(std::string("Screen:missing frame rate"));
  } else {
    auto op = spawn_decoder("screen", screen.path, *screen.fps, screen.start_offset, force_ffmpeg, options);
    auto r = co_await std::move(op);
    out.screen = r ? Result<DecoderHandlePtr, std::string>(*r)
                   : Result<DecoderHandlePtr, std::string>(std::unexpected(fmt::format("Screen:{}", r.error())));
  }
  auto join = camera_task.join();
  auto joined = co_await std::move(join);
  out.camera = joined ? std::move(*joined) : std::unexpected(std::string("Camera:decoder start task failed"));
  co_return out;
}

ClipOffsets offsets_for_segment(const std::vector<ClipConfiguration>& clips, std::uint32_t recording_segment) {
  for (const auto& c : clips)
    if (c.index == recording_segment) return c.offsets;
  return {};
}

asio::awaitable<std::optional<DecodedSegmentFrames>> export_decode_step(std::vector<SegmentRecord> segments,
                                                                        std::vector<ClipConfiguration> clips,
                                                                        ExportDecodeRequest request,
                                                                        RetryTiming timing) {
  if (request.recording_segment >= segments.size())
    rix::fatal(fmt::format("recording segment {} outside the {} segments of the export", request.recording_segment,
                           segments.size()));
  const SegmentRecord& record = segments[request.recording_segment];
  const ClipOffsets offsets = offsets_for_segment(clips, request.recording_segment);
  auto op = decode_segment_frames_with_retry(
      record.decoders, request.segment_time, offsets, record.decode_video && request.wants_camera, record.decode_video,
      request.is_initial, request.frame_number, request.fps, timing, request.source_frame);
  co_return co_await std::move(op);
}

asio::awaitable<std::optional<DecodedSegmentFrames>> prefetch_aware_decode_step(
    std::shared_ptr<std::optional<Prefetched>> slot, std::uint64_t source_key, std::vector<SegmentRecord> segments,
    std::vector<ClipConfiguration> clips, ExportDecodeRequest request, RetryTiming timing) {
  std::optional<Prefetched> taken = std::exchange(*slot, std::nullopt);
  if (taken && taken->frame_number == request.frame_number && taken->source_key == source_key)
    co_return std::move(taken->frames);
  taken.reset();
  auto op = export_decode_step(std::move(segments), std::move(clips), request, timing);
  co_return co_await std::move(op);
}

asio::awaitable<std::optional<DecodedSegmentFrames>> playback_frame_fetch(
    std::shared_ptr<const RecordingSegmentDecoders> segment, double segment_time, ClipOffsets offsets,
    bool camera_hidden, bool initial) {
  if (!segment) co_return std::nullopt;
  auto op = initial ? get_frames_initial(segment, segment_time, offsets, !camera_hidden, true)
                    : get_frames(segment, segment_time, offsets, !camera_hidden, true);
  co_return co_await std::move(op);
}

}  // namespace rix::decoder
