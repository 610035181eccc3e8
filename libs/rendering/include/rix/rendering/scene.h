#pragma once
// The scene blend: how far a frame has moved between the scene modes of the
// timeline's scene segments (camera shown or hidden, camera only, split
// screen, floating camera), as the amounts the camera and display uniforms
// are built from.

#include <cstdint>
#include <optional>
#include <span>

#include "rix/project/scene.h"

namespace rix::rendering {

using project::SceneMode;
using project::SceneSegment;

struct InterpolatedScene {
  double camera_opacity = 1.0;
  double screen_opacity = 1.0;  // always 1
  double camera_scale = 1.0;    // always 1
  double progress = 1.0;
  double camera_only_scale = 1.0;  // 1 to 1.1
  double split_amount = 0.0;
  double floating_amount = 0.0;
  SceneMode mode = SceneMode::Default;
  SceneMode from_mode = SceneMode::Default;
  SceneMode to_mode = SceneMode::Default;

  // The blend at t, given the segment covering t (start <= t < end) and the
  // one before it in the list, or, when none covers t, no current segment
  // and the last segment that has ended (see scene_cursor).
  static InterpolatedScene make(std::span<const SceneSegment> segments, double t, const SceneSegment* current,
                                const SceneSegment* previous);

  bool operator==(const InterpolatedScene&) const = default;
};

struct SceneCursor {
  const SceneSegment* current = nullptr;
  const SceneSegment* previous = nullptr;
};

// The current and previous segments at t as the uniforms pass them.
SceneCursor scene_cursor(std::span<const SceneSegment> segments, double t);

// InterpolatedScene::make with the scene cursor at t.
InterpolatedScene scene_at(std::span<const SceneSegment> segments, double t);

}  // namespace rix::rendering
