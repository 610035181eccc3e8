#include "rix/rendering/managed_segment.h"

#include <cmath>
#include <utility>
#include <variant>

namespace rix::rendering {
namespace {

using decoder::ManagedSegmentError;

ManagedSegmentError message(std::string text) {
  return ManagedSegmentError{ManagedSegmentError::Source::Message, std::move(text), std::nullopt};
}

ManagedSegmentError outside() { return message("Segment index is outside the stopped metadata"); }
ManagedSegmentError invalid() { return message("Track layout, FPS, or start times are invalid"); }

bool finite_start(const std::optional<double>& start) { return start && std::isfinite(*start); }

}  // namespace

Result<SegmentVideoTiming, ManagedSegmentError> validated_segment_timing(std::size_t index,
                                                                         const project::StudioRecordingMeta& meta,
                                                                         bool has_camera) {
  if (const auto* multiple = std::get_if<project::MultipleSegments>(&meta)) {
    if (index >= multiple->segments.size()) return std::unexpected(outside());
    const project::MultipleSegment& s = multiple->segments[index];
    const bool starts_ok = finite_start(s.display.start_time) && (!s.camera || finite_start(s.camera->start_time)) &&
                           (!s.mic || finite_start(s.mic->start_time)) &&
                           (!s.system_audio || finite_start(s.system_audio->start_time));
    if (!starts_ok) return std::unexpected(invalid());
  } else if (index != 0) {
    return std::unexpected(outside());
  }
  const SegmentVideoTiming t = segment_video_timing(meta, index);
  const bool valid = std::isfinite(t.display_offset) && std::isfinite(t.camera_offset) &&
                     (!t.common_start || std::isfinite(*t.common_start)) && t.display_frame_rate != 0 &&
                     t.camera_frame_rate.has_value() == has_camera &&
                     (!t.camera_frame_rate || *t.camera_frame_rate != 0);
  if (!valid) return std::unexpected(invalid());
  return t;
}

Result<ManagedSegmentVideoInput, ManagedSegmentError> ManagedSegmentVideoInput::create(
    std::size_t segment_index, const project::StudioRecordingMeta& stopped, decoder::ManagedVideoTrackInput screen,
    std::optional<decoder::ManagedVideoTrackInput> camera) {
  auto timing = validated_segment_timing(segment_index, stopped, camera.has_value());
  if (!timing) return std::unexpected(std::move(timing).error());
  return ManagedSegmentVideoInput(*timing, std::move(screen), std::move(camera), segment_index);
}

bool ManagedSegmentVideoInput::matches_metadata(const project::StudioRecordingMeta& meta) const {
  const auto timing = validated_segment_timing(segment_index_, meta, camera_.has_value());
  return timing && *timing == timing_;
}

std::shared_ptr<decoder::ManagedRecordingSegmentDecoders> spawn_managed_segment_decoders(
    const ManagedSegmentVideoInput& input, bool hw_accel) {
  const SegmentVideoTiming& t = input.timing();
  decoder::ManagedTrackToPlay screen{input.screen(), t.display_offset, static_cast<double>(t.display_frame_rate)};
  std::optional<decoder::ManagedTrackToPlay> camera;
  if (input.camera() && t.camera_frame_rate) {
    camera = decoder::ManagedTrackToPlay{*input.camera(), t.camera_offset, static_cast<double>(*t.camera_frame_rate)};
  }
  return decoder::ManagedRecordingSegmentDecoders::spawn(input.segment_index(), std::move(screen), std::move(camera),
                                                         hw_accel);
}

}  // namespace rix::rendering
