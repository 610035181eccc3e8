#pragma once
// How the tracks of one recording segment line up: the start they have in
// common and how far the screen and camera videos begin before it, so the
// decoders and render loops can align camera frames to screen frames.

#include <cstdint>
#include <optional>

#include "rix/project/meta.h"

namespace rix::rendering {

struct SegmentVideoTiming {
  std::optional<double> common_start;
  std::optional<std::uint32_t> camera_frame_rate;
  double display_offset = 0.0;
  double camera_offset = 0.0;
  std::uint32_t display_frame_rate = 0;

  bool operator==(const SegmentVideoTiming&) const = default;
};

// `index` must name an existing segment of a multi-segment recording (the
// caller's limit); a single-segment recording ignores it.
SegmentVideoTiming segment_video_timing(const project::StudioRecordingMeta& meta, std::size_t index);

}  // namespace rix::rendering
