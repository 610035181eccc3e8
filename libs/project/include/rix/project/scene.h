#pragma once
// Scene regions of the timeline: stretches of output time with another layout
// of screen and camera.

#include <optional>

#include "rix/project/geometry.h"

namespace rix::project {

enum class SceneMode { Default, CameraOnly, HideCamera, SplitScreen, Floating };

// Framing of the two halves in split-screen mode.
struct SplitLayout {
  double screen_zoom = 1.0;
  XY64 screen_position{0.5, 0.5};
  double camera_zoom = 1.0;
  XY64 camera_position{0.5, 0.5};

  bool operator==(const SplitLayout&) const = default;
};

struct SceneSegment {
  double start = 0.0;  // output seconds
  double end = 0.0;
  SceneMode mode = SceneMode::Default;
  std::optional<SplitLayout> split_layout;
  double transition_in = 0.3;   // seconds of the blend into the layout, ending at start
  double transition_out = 0.3;  // seconds of the blend back, ending at end

  bool operator==(const SceneSegment&) const = default;
};

}  // namespace rix::project
