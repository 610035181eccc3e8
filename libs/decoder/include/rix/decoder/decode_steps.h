#pragma once
// The decoding steps that the render loops, playback and the segment set-up
// run beside another step: starting a segment's screen and camera decoders
// together, the export decode of one frame (offsets of the clip's recording
// segment, flags from the segment record), the same step reusing a prefetched
// result when it was started for the same frame, and the playback fetch.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "rix/decoder/segment_fetch.h"

namespace rix::decoder {

struct VideoTrackToStart {
  std::filesystem::path path;
  std::optional<double> fps;  // absent when the metadata gives none
  double start_offset = 0.0;
};

struct SegmentDecoderPair {
  Result<DecoderHandlePtr, std::string> screen;
  // A handle, none (no camera video) or the error.
  Result<DecoderHandlePtr, std::string> camera;
};

// Both starts at once; errors read "Screen:{}" / "Camera:{}", and a camera
// video without a frame rate "Camera metadata missing".
asio::awaitable<SegmentDecoderPair> start_segment_decoders(VideoTrackToStart screen,
                                                           std::optional<VideoTrackToStart> camera, bool force_ffmpeg,
                                                           DecoderStartOptions options = {});

struct ClipConfiguration {
  std::uint32_t index = 0;  // recording segment
  ClipOffsets offsets;
};

struct SegmentRecord {
  std::shared_ptr<const RecordingSegmentDecoders> decoders;
  bool decode_video = true;
};

struct ExportDecodeRequest {
  std::uint32_t recording_segment = 0;
  double segment_time = 0.0;
  std::uint32_t frame_number = 0;
  double fps = 30.0;
  bool is_initial = false;
  bool wants_camera = true;
  // The frame index in the segment's own video, when the loop knows it.
  std::optional<std::uint32_t> source_frame;
};

// The offsets of the first clip configuration for the segment, else zero.
ClipOffsets offsets_for_segment(const std::vector<ClipConfiguration>& clips, std::uint32_t recording_segment);

asio::awaitable<std::optional<DecodedSegmentFrames>> export_decode_step(std::vector<SegmentRecord> segments,
                                                                        std::vector<ClipConfiguration> clips,
                                                                        ExportDecodeRequest request,
                                                                        RetryTiming timing = {});

struct Prefetched {
  std::optional<DecodedSegmentFrames> frames;
  std::uint32_t frame_number = 0;
  std::uint64_t source_key = 0;
};

// Takes the slot's content (leaving it empty); reuses it only for the same
// frame number and source key, else decodes afresh.
asio::awaitable<std::optional<DecodedSegmentFrames>> prefetch_aware_decode_step(
    std::shared_ptr<std::optional<Prefetched>> slot, std::uint64_t source_key, std::vector<SegmentRecord> segments,
    std::vector<ClipConfiguration> clips, ExportDecodeRequest request, RetryTiming timing = {});

// Playback: nothing without a segment; the initial or ordinary fetch with
// the camera unless hidden, and the display.
asio::awaitable<std::optional<DecodedSegmentFrames>> playback_frame_fetch(
    std::shared_ptr<const RecordingSegmentDecoders> segment, double segment_time, ClipOffsets offsets,
    bool camera_hidden, bool initial);

}  // namespace rix::decoder
