#include "rix/rendering/segment_timing.h"

#include <cmath>

namespace rix::rendering {

SegmentVideoTiming segment_video_timing(const project::StudioRecordingMeta& meta, std::size_t index) {
  SegmentVideoTiming out;
  if (const auto* single = std::get_if<project::SingleSegment>(&meta)) {
    out.display_frame_rate = single->display.fps;
    if (single->camera) out.camera_frame_rate = single->camera->fps;
    return out;
  }
  const project::MultipleSegment& s = std::get<project::MultipleSegments>(meta).segments.at(index);
  out.display_frame_rate = s.display.fps;
  if (s.camera) out.camera_frame_rate = s.camera->fps;
  const std::optional<double> d = s.display.start_time;
  if (!d) return out;
  double common = *d;
  bool complete = true;
  const auto take = [&](const std::optional<double>& start) {
    if (!start) {
      complete = false;
    } else if (!std::isnan(*start)) {
      common = std::isnan(common) ? *start : std::fmax(common, *start);
    }
  };
  if (s.camera) take(s.camera->start_time);
  if (s.mic) take(s.mic->start_time);
  if (s.system_audio) take(s.system_audio->start_time);
  if (!complete) return out;
  out.common_start = common;
  out.display_offset = common - *d;
  out.camera_offset = s.camera && s.camera->start_time ? common - *s.camera->start_time : 0.0;
  return out;
}

}  // namespace rix::rendering
