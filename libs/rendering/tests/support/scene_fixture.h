#pragma once
// A scene segment of the timeline in one call, for the tests of the scene
// blend and of the uniforms.

#include "rix/project/scene.h"

namespace rix::rendering::testing {

inline project::SceneSegment scene_segment(double start, double end, project::SceneMode mode, double in = 0.3,
                                           double out = 0.3) {
  project::SceneSegment s;
  s.start = start;
  s.end = end;
  s.mode = mode;
  s.transition_in = in;
  s.transition_out = out;
  return s;
}

}  // namespace rix::rendering::testing
