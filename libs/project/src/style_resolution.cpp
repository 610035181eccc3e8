#include "rix/project/style_resolution.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace rix::project {
namespace {

constexpr double kMaxCameraOnlyPadding = 40.0;

std::span<const StyleSegment> style_segments(const ProjectConfiguration& project) {
  if (!project.timeline) return {};
  return project.timeline->style_segments;
}

// Distinct track numbers, descending, as overlay tracks of one kind.
template <typename Segment>
void append_tracks(std::vector<OverlayTrack>& out, const std::vector<Segment>& segments, OverlayTrackKind kind) {
  std::vector<std::uint32_t> tracks;
  tracks.reserve(segments.size());
  for (const auto& s : segments) tracks.push_back(s.track);
  std::sort(tracks.begin(), tracks.end(), std::greater<>());
  tracks.erase(std::unique(tracks.begin(), tracks.end()), tracks.end());
  for (auto track : tracks) out.push_back({kind, track});
}

bool contains(std::span<const OverlayTrack> list, const OverlayTrack& track) {
  return std::find(list.begin(), list.end(), track) != list.end();
}

}  // namespace

bool style_segment_applies(const StyleSegment& segment, double t) {
  return segment.enabled && std::isfinite(segment.start) && std::isfinite(segment.end) && 0.0 <= segment.start &&
         segment.start < segment.end && std::isfinite(t) && segment.start <= t && t < segment.end;
}

bool carries_style_group(const StyleSegment& segment, StyleGroup group) {
  const auto& o = segment.overrides;
  switch (group) {
    case StyleGroup::Background: return o.background.has_value();
    case StyleGroup::Camera: return o.camera.has_value();
    case StyleGroup::Cursor: return o.cursor.has_value();
    case StyleGroup::CameraOnlyPadding: return o.camera_only_padding && std::isfinite(*o.camera_only_padding);
  }
  return false;
}

const StyleSegment* style_winner(std::span<const StyleSegment> segments, double t, StyleGroup group) {
  const StyleSegment* best = nullptr;
  for (const auto& s : segments) {
    if (!style_segment_applies(s, t) || !carries_style_group(s, group)) continue;
    // Later entries win ties of track and start.
    if (best == nullptr || s.track > best->track || (s.track == best->track && s.start >= best->start)) best = &s;
  }
  return best;
}

StyledProject style_at(const ProjectConfiguration& project, double t) {
  const auto segments = style_segments(project);
  if (segments.empty() || !std::isfinite(t)) return StyledProject::borrowed(project);
  const auto* background = style_winner(segments, t, StyleGroup::Background);
  const auto* camera = style_winner(segments, t, StyleGroup::Camera);
  const auto* cursor = style_winner(segments, t, StyleGroup::Cursor);
  if (background == nullptr && camera == nullptr && cursor == nullptr) return StyledProject::borrowed(project);
  ProjectConfiguration styled = project;
  if (background != nullptr) styled.background = *background->overrides.background;
  if (camera != nullptr) styled.camera = *camera->overrides.camera;
  if (cursor != nullptr) styled.cursor = *cursor->overrides.cursor;
  return StyledProject::owned(std::move(styled));
}

const CursorConfiguration& cursor_at(const ProjectConfiguration& project, double t) {
  const auto* winner = style_winner(style_segments(project), t, StyleGroup::Cursor);
  return winner != nullptr ? *winner->overrides.cursor : project.cursor;
}

double camera_only_padding_at(const ProjectConfiguration& project, double t) {
  const auto* winner = style_winner(style_segments(project), t, StyleGroup::CameraOnlyPadding);
  if (winner == nullptr) return 0.0;
  return std::clamp(*winner->overrides.camera_only_padding, 0.0, kMaxCameraOnlyPadding);
}

bool requires_camera(const ProjectConfiguration& project) {
  if (!project.camera.hide) return true;
  const auto segments = style_segments(project);
  return std::any_of(segments.begin(), segments.end(), [](const StyleSegment& s) {
    return s.enabled && std::isfinite(s.start) && s.start >= 0.0 && std::isfinite(s.end) && s.end > s.start &&
           s.overrides.camera && !s.overrides.camera->hide;
  });
}

std::vector<OverlayTrack> resolved_overlay_order(std::span<const OverlayTrack> order,
                                                 std::span<const OverlayTrack> candidates) {
  std::vector<OverlayTrack> out;
  out.reserve(candidates.size());
  for (const auto& c : candidates) {
    if (!contains(order, c) && !contains(out, c)) out.push_back(c);
  }
  for (const auto& o : order) {
    if (contains(candidates, o) && !contains(out, o)) out.push_back(o);
  }
  return out;
}

std::vector<OverlayTrack> resolved_overlay_order(const ProjectConfiguration& project,
                                                 std::span<const OverlayTrack> candidates) {
  return resolved_overlay_order(project.overlay_order, candidates);
}

std::vector<OverlayTrack> overlay_track_candidates(const TimelineConfiguration& timeline) {
  std::vector<OverlayTrack> out;
  append_tracks(out, timeline.text_segments, OverlayTrackKind::Text);
  append_tracks(out, timeline.image_segments, OverlayTrackKind::Image);
  append_tracks(out, timeline.mask_segments, OverlayTrackKind::Mask);
  return out;
}

std::vector<OverlayTrack> overlay_tracks(const ProjectConfiguration& project) {
  if (!project.timeline) return {};
  return resolved_overlay_order(project, overlay_track_candidates(*project.timeline));
}

std::expected<void, AnnotationValidationError> validate(const ProjectConfiguration& project) {
  for (const auto& annotation : project.annotations) {
    if (auto ok = annotation.validate(); !ok) return ok;
  }
  return {};
}

}  // namespace rix::project
