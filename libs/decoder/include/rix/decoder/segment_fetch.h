#pragma once
// Fetching the frames of one recording segment for a project frame: the
// screen frame at the segment time and, when wanted, the camera frame at the
// time shifted by the clip's camera offset, both at once. Ordinary frames get
// one quick retry; the first frame of a segment five attempts with growing
// pauses and then a recovery that decodes a little earlier and asks again.
// Nothing here fails with an error: a missing frame is an absent result.

#include <chrono>
#include <cstdint>
#include <optional>

#include <asio/awaitable.hpp>

#include "rix/decoder/decoder_handle.h"

namespace rix::decoder {

struct ClipOffsets {
  float camera = 0.0f;
  float mic = 0.0f;
  float system_audio = 0.0f;
};

struct RecordingSegmentDecoders {
  DecoderHandlePtr screen;
  DecoderHandlePtr camera;  // null without a camera video
  double recording_offset = 0.0;
};

struct DecodedSegmentFrames {
  std::optional<DecodedFrame> screen_frame;
  std::optional<DecodedFrame> camera_frame;
  std::uint32_t screen_width = 0;
  std::uint32_t screen_height = 0;
  double segment_time = 0.0;
  double recording_time = 0.0;
  bool has_camera = false;
};

// The pauses of the retry policy (tests shorten them).
struct RetryTiming {
  // Before initial attempt k (2..5): (k) × initial_step, i.e. 1.0 s … 2.5 s.
  std::chrono::milliseconds initial_step{500};
  std::chrono::milliseconds ordinary_pause{10};
};

inline constexpr std::uint32_t kBacktrackSteps[] = {1, 2, 4, 8, 12, 16, 24, 32, 48, 64, 96, 128};

asio::awaitable<std::optional<DecodedSegmentFrames>> get_frames(std::shared_ptr<const RecordingSegmentDecoders> d,
                                                                double segment_time, ClipOffsets offsets,
                                                                bool needs_camera, bool needs_display,
                                                                std::optional<std::uint32_t> index = std::nullopt);
asio::awaitable<std::optional<DecodedSegmentFrames>> get_frames_initial(
    std::shared_ptr<const RecordingSegmentDecoders> d, double segment_time, ClipOffsets offsets, bool needs_camera,
    bool needs_display, std::optional<std::uint32_t> index = std::nullopt);

// Candidate times of the first-frame recovery: t − n / fps for the step table,
// kept when not negative; none for t ≤ 0 or fps 0.
std::vector<double> backtrack_candidates(double segment_time, double fps);

asio::awaitable<std::optional<DecodedSegmentFrames>> decode_segment_frames_with_retry(
    std::shared_ptr<const RecordingSegmentDecoders> d, double segment_time, ClipOffsets offsets, bool needs_camera,
    bool needs_display, bool is_initial, std::uint32_t frame_number, double fps, RetryTiming timing = {},
    std::optional<std::uint32_t> index = std::nullopt);

asio::awaitable<std::optional<DecodedSegmentFrames>> recover_initial_frames_with_backtrack(
    std::shared_ptr<const RecordingSegmentDecoders> d, double segment_time, ClipOffsets offsets, bool needs_camera,
    bool needs_display, std::uint32_t frame_number, double fps);

}  // namespace rix::decoder
