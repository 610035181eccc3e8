#pragma once
// The ease-in-out curve of the scene blend and the text layouts: the common
// cubic Bézier from (0, 0) through (x1, y1) and (x2, y2) to (1, 1), solved for
// x by a sampled first guess and Newton steps (bisection where the slope is
// too flat).

namespace rix::rendering {

float cubic_bezier_ease(float x1, float y1, float x2, float y2, float x);

// cubic_bezier_ease(0.42, 0, 0.58, 1, x).
float ease_in_out(float x);

}  // namespace rix::rendering
