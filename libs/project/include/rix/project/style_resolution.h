#pragma once
// What a project looks like at an output time: style segments on the timeline
// replace the project's background, camera or cursor (each a whole record) and
// the camera-only padding while they play. Also the stacking order of the
// overlay tracks and the check of the project's annotations. All pure; only
// validate() reports a failure.

#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "rix/project/annotations.h"
#include "rix/project/configuration.h"
#include "rix/project/overlay_tracks.h"
#include "rix/project/style_segment.h"
#include "rix/project/timeline.h"

namespace rix::project {

// A style segment applies at t when it is enabled, 0 <= start < end (both
// finite), and start <= t < end with t finite.
bool style_segment_applies(const StyleSegment& segment, double t);

// The override groups a style segment may carry.
enum class StyleGroup { Background, Camera, Cursor, CameraOnlyPadding };

// Whether the segment's overrides carry the group (a padding that is not
// finite counts as absent).
bool carries_style_group(const StyleSegment& segment, StyleGroup group);

// The segment whose group is in effect at t: of those that apply and carry
// the group, the highest track, then the latest start, then the last in the
// list. None when no segment qualifies.
const StyleSegment* style_winner(std::span<const StyleSegment> segments, double t, StyleGroup group);

// The project as rendering sees it at t: the project itself when no override
// group applies (nothing copied), otherwise an owned copy with the winning
// background, camera and cursor records put in.
class StyledProject {
 public:
  static StyledProject borrowed(const ProjectConfiguration& base) { return StyledProject(&base, std::nullopt); }
  static StyledProject owned(ProjectConfiguration styled) { return StyledProject(nullptr, std::move(styled)); }

  const ProjectConfiguration& get() const { return owned_ ? *owned_ : *base_; }
  const ProjectConfiguration& operator*() const { return get(); }
  const ProjectConfiguration* operator->() const { return &get(); }
  // True when overrides were applied to a copy.
  bool is_owned() const { return owned_.has_value(); }

 private:
  StyledProject(const ProjectConfiguration* base, std::optional<ProjectConfiguration> owned)
      : base_(base), owned_(std::move(owned)) {}

  const ProjectConfiguration* base_;
  std::optional<ProjectConfiguration> owned_;
};

StyledProject style_at(const ProjectConfiguration& project, double t);

// The cursor settings in effect at t, the project's own or a style segment's.
const CursorConfiguration& cursor_at(const ProjectConfiguration& project, double t);

// The padding of camera-only scenes at t, in [0, 40]; 0 without an override.
double camera_only_padding_at(const ProjectConfiguration& project, double t);

// Whether the camera track is needed: the camera is shown, or some usable
// style segment anywhere on the timeline shows it.
bool requires_camera(const ProjectConfiguration& project);

// The given overlay tracks in stacking order, front first: those not yet in
// `order` (in candidate order), then the entries of `order` that are among
// the candidates (in `order`'s order), each once.
std::vector<OverlayTrack> resolved_overlay_order(std::span<const OverlayTrack> order,
                                                 std::span<const OverlayTrack> candidates);
std::vector<OverlayTrack> resolved_overlay_order(const ProjectConfiguration& project,
                                                 std::span<const OverlayTrack> candidates);

// Every overlay track the timeline uses: text tracks, then image, then mask,
// each by descending track number.
std::vector<OverlayTrack> overlay_track_candidates(const TimelineConfiguration& timeline);

// The project's overlay tracks in stacking order, front first; empty without
// a timeline.
std::vector<OverlayTrack> overlay_tracks(const ProjectConfiguration& project);

// The error of the first invalid annotation.
std::expected<void, AnnotationValidationError> validate(const ProjectConfiguration& project);

}  // namespace rix::project
