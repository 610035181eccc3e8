#pragma once
// Cubic Bézier easing from (0, 0) to (1, 1), as the editor's curve handles
// describe it: the curve's x is time, its y progress.

#include <array>

namespace rix::project {

using BezierPoint = std::array<double, 2>;

// One coordinate of the curve with end points 0 and 1 and control values c1
// and c2 at parameter s, and its derivative in s (in the precision asked).
template <typename T>
constexpr T bezier_coordinate(T c1, T c2, T s) {
  const T r = T(1) - s;
  return T(3) * r * r * s * c1 + T(3) * r * s * s * c2 + s * s * s;
}

template <typename T>
constexpr T bezier_slope(T c1, T c2, T s) {
  const T r = T(1) - s;
  return T(3) * r * r * c1 + T(6) * r * s * (c2 - c1) + T(3) * s * s * (T(1) - c2);
}

// The handles of the default ease-in-out of 3D camera moves.
inline constexpr BezierPoint kDefaultEaseOut{0.65, 0.0};
inline constexpr BezierPoint kDefaultEaseIn{0.35, 1.0};

// y of the curve at x = u for control points p1 and p2: 0 for u <= 0, 1 for
// u >= 1. The curve parameter is found by at most seven Newton steps from
// s = u, falling back to at most 30 bisections on [0, 1] when the slope
// flattens or Newton does not converge (tolerance 1e-5 on x).
double cubic_bezier_ease(const BezierPoint& p1, const BezierPoint& p2, double u);

}  // namespace rix::project
