#pragma once
// The inputs of one recording segment played while finalisation still works
// on its files: the screen track and, when recorded, the camera track as
// managed inputs, with the segment's timing checked against the recording
// metadata written when recording stopped. The decoders live in
// libs/decoder; this side knows the recording metadata.

#include <cstddef>
#include <memory>
#include <optional>

#include "rix/base/error.h"
#include "rix/decoder/ffmpeg_decoder_thread.h"
#include "rix/decoder/managed_segment.h"
#include "rix/project/meta.h"
#include "rix/rendering/segment_timing.h"

namespace rix::rendering {

// The timing of segment `index` of the stopped metadata, when its tracks
// describe a playable segment: the index names a segment, every existing
// track has a finite start time, the offsets and common start are finite,
// the frame rates are not 0 and a camera frame rate is there exactly when a
// camera input is given. Failures are Message errors: "Segment index is
// outside the stopped metadata" or "Track layout, FPS, or start times are
// invalid".
Result<SegmentVideoTiming, decoder::ManagedSegmentError> validated_segment_timing(
    std::size_t index, const project::StudioRecordingMeta& meta, bool has_camera);

class ManagedSegmentVideoInput {
 public:
  // The input, or the error of validated_segment_timing.
  static Result<ManagedSegmentVideoInput, decoder::ManagedSegmentError> create(
      std::size_t segment_index, const project::StudioRecordingMeta& stopped, decoder::ManagedVideoTrackInput screen,
      std::optional<decoder::ManagedVideoTrackInput> camera);

  // True when `meta` still gives this segment exactly the timing the input
  // was built with (offsets, frame rates and common start all equal).
  bool matches_metadata(const project::StudioRecordingMeta& meta) const;

  const SegmentVideoTiming& timing() const { return timing_; }
  const decoder::ManagedVideoTrackInput& screen() const { return screen_; }
  const std::optional<decoder::ManagedVideoTrackInput>& camera() const { return camera_; }
  std::size_t segment_index() const { return segment_index_; }

 private:
  ManagedSegmentVideoInput(SegmentVideoTiming timing, decoder::ManagedVideoTrackInput screen,
                           std::optional<decoder::ManagedVideoTrackInput> camera, std::size_t segment_index)
      : timing_(timing), screen_(std::move(screen)), camera_(std::move(camera)), segment_index_(segment_index) {}

  SegmentVideoTiming timing_;
  decoder::ManagedVideoTrackInput screen_;
  std::optional<decoder::ManagedVideoTrackInput> camera_;
  std::size_t segment_index_ = 0;
};

// Starts the segment's decoders: the screen at the display offset and frame
// rate, the camera (when given) at the camera offset and frame rate.
std::shared_ptr<decoder::ManagedRecordingSegmentDecoders> spawn_managed_segment_decoders(
    const ManagedSegmentVideoInput& input, bool hw_accel);

}  // namespace rix::rendering
