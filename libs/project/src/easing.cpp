#include "rix/project/easing.h"

#include <cmath>

namespace rix::project {

namespace {

constexpr double kTolerance = 1e-5;
constexpr double kFlatSlope = 1e-6;
constexpr int kNewtonSteps = 7;
constexpr int kBisections = 30;

double coordinate(double c1, double c2, double s) { return bezier_coordinate(c1, c2, s); }

double slope(double c1, double c2, double s) { return bezier_slope(c1, c2, s); }

}  // namespace

double cubic_bezier_ease(const BezierPoint& p1, const BezierPoint& p2, double u) {
  if (u <= 0.0) return 0.0;
  if (u >= 1.0) return 1.0;
  const double x1 = p1[0];
  const double x2 = p2[0];
  double s = u;
  for (int step = 0; step <= kNewtonSteps; ++step) {
    const double err = coordinate(x1, x2, s) - u;
    if (std::fabs(err) < kTolerance) return coordinate(p1[1], p2[1], s);
    if (step == kNewtonSteps) break;
    const double d = slope(x1, x2, s);
    if (std::fabs(d) < kFlatSlope) break;
    s -= err / d;
  }
  double lo = 0.0;
  double hi = 1.0;
  s = u;
  for (int i = 0; i < kBisections; ++i) {
    const double x = coordinate(x1, x2, s);
    if (std::fabs(x - u) < kTolerance) break;
    if (x < u) {
      lo = s;
    } else {
      hi = s;
    }
    s = (lo + hi) / 2.0;
  }
  return coordinate(p1[1], p2[1], s);
}

}  // namespace rix::project
