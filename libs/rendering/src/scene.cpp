#include "rix/rendering/scene.h"

#include <algorithm>

#include "rix/rendering/ease.h"

namespace rix::rendering {

namespace {

double eased(double v) { return static_cast<double>(ease_in_out(static_cast<float>(v))); }

bool splits(SceneMode m) { return m == SceneMode::SplitScreen || m == SceneMode::Floating; }

InterpolatedScene steady(SceneMode d) {
  InterpolatedScene s;
  s.progress = 1.0;
  s.mode = s.from_mode = s.to_mode = d;
  s.camera_opacity = d == SceneMode::HideCamera ? 0.0 : 1.0;
  s.camera_only_scale = 1.0;
  s.split_amount = splits(d) ? 1.0 : 0.0;
  s.floating_amount = d == SceneMode::Floating ? 1.0 : 0.0;
  return s;
}

InterpolatedScene blend(SceneMode f, SceneMode c, double a) {
  InterpolatedScene s;
  s.from_mode = f;
  s.to_mode = c;
  s.progress = a;
  const double start_opacity = f == SceneMode::HideCamera ? 0.0 : 1.0;
  const double end_opacity = c == SceneMode::HideCamera ? 0.0 : 1.0;
  s.camera_opacity = start_opacity + (end_opacity - start_opacity) * a;
  if (c == SceneMode::CameraOnly && f != SceneMode::CameraOnly) {
    s.camera_only_scale = 1.1 - 0.1 * a;
  } else if (f == SceneMode::CameraOnly && c != SceneMode::CameraOnly) {
    s.camera_only_scale = 1.0 + 0.1 * a;
  } else {
    s.camera_only_scale = 1.0;
  }
  if (!splits(f)) {
    s.split_amount = splits(c) ? a : 0.0;
    s.floating_amount = c == SceneMode::Floating ? a : 0.0;
  } else {
    s.split_amount = splits(c) ? 1.0 : 1.0 - a;
    if (f == SceneMode::Floating && c == SceneMode::Floating) {
      s.floating_amount = 1.0;
    } else if (f == SceneMode::Floating) {
      s.floating_amount = 1.0 - a;
    } else if (c == SceneMode::Floating) {
      s.floating_amount = a;
    } else {
      s.floating_amount = 0.0;
    }
  }
  s.mode = a > 0.5 ? c : f;
  s.screen_opacity = 1.0;
  s.camera_scale = 1.0;
  return s;
}

const SceneSegment* next_after(std::span<const SceneSegment> segments, double t) {
  for (const auto& s : segments) {
    if (s.start > t) return &s;
  }
  return nullptr;
}

}  // namespace

InterpolatedScene InterpolatedScene::make(std::span<const SceneSegment> segments, double t, const SceneSegment* current,
                                          const SceneSegment* previous) {
  SceneMode from = SceneMode::Default;
  SceneMode to = SceneMode::Default;
  double progress = 1.0;
  if (current != nullptr) {
    const SceneSegment& r = *current;
    const double lead_in = std::max(r.transition_in, 0.0);
    const double lead_out = std::max(r.transition_out, 0.0);
    if (t < r.start && t >= r.start - lead_in) {
      if (previous != nullptr && r.start - previous->end < 0.5 && previous->mode == r.mode) return steady(r.mode);
      from = previous != nullptr && r.start - previous->end <= 0.01 ? previous->mode : SceneMode::Default;
      to = r.mode;
      progress = eased((t - (r.start - r.transition_in)) / std::max(r.transition_in, 0.0001));
    } else if (r.end - lead_out <= t && t < r.end) {
      progress = eased(std::min((t - (r.end - r.transition_out)) / std::max(r.transition_out, 0.0001), 1.0));
      from = r.mode;
      const SceneSegment* next = next_after(segments, t);
      if (next != nullptr && next->start - r.end < 0.5 && next->mode == r.mode) {
        to = r.mode;
        progress = 1.0;
      } else if (next != nullptr && next->start - r.end <= 0.01) {
        to = next->mode;
      } else {
        to = SceneMode::Default;
      }
    } else {
      from = to = r.mode;
    }
  } else if (const SceneSegment* next = next_after(segments, t); next != nullptr) {
    const double lead = next->start - std::max(next->transition_in, 0.0);
    if (previous != nullptr && next->start - previous->end < 0.5 && previous->mode == next->mode) {
      from = to = next->mode;
    } else if (t >= lead) {
      from = previous != nullptr && next->start - previous->end <= 0.01 ? previous->mode : SceneMode::Default;
      to = next->mode;
      progress = eased((t - lead) / std::max(next->transition_in, 0.0001));
    }
  }
  return blend(from, to, progress);
}

SceneCursor scene_cursor(std::span<const SceneSegment> segments, double t) {
  SceneCursor out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (segments[i].start <= t && t < segments[i].end) {
      out.current = &segments[i];
      out.previous = i > 0 ? &segments[i - 1] : nullptr;
      return out;
    }
    if (segments[i].end <= t) out.previous = &segments[i];
  }
  return out;
}

InterpolatedScene scene_at(std::span<const SceneSegment> segments, double t) {
  const SceneCursor c = scene_cursor(segments, t);
  return InterpolatedScene::make(segments, t, c.current, c.previous);
}

}  // namespace rix::rendering
