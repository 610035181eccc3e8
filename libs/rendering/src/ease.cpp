#include "rix/rendering/ease.h"

#include <array>
#include <cmath>

#include "rix/project/easing.h"

namespace rix::rendering {

namespace {

float bezier(float a, float b, float u) { return project::bezier_coordinate(a, b, u); }

float bezier_slope(float a, float b, float u) { return project::bezier_slope(a, b, u); }

}  // namespace

float cubic_bezier_ease(float x1, float y1, float x2, float y2, float x) {
  if (x1 == y1 && x2 == y2) return x;
  if (x == 0.0F || x == 1.0F) return x;
  std::array<float, 11> samples{};
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = bezier(x1, x2, static_cast<float>(i) * 0.1F);
  std::size_t k = 0;
  while (k + 2 < samples.size() && samples[k + 1] <= x) ++k;
  const float start = static_cast<float>(k) * 0.1F;
  const float span = samples[k + 1] - samples[k];
  float u = start + (span != 0.0F ? 0.1F * (x - samples[k]) / span : 0.0F);
  const float s = bezier_slope(x1, x2, u);
  if (s >= 0.001F) {
    for (int i = 0; i < 4; ++i) {
      const float slope = bezier_slope(x1, x2, u);
      if (slope == 0.0F) break;
      u -= (bezier(x1, x2, u) - x) / slope;
    }
  } else if (s != 0.0F) {
    float lo = start;
    float hi = start + 0.1F;
    for (int i = 0; i < 10; ++i) {
      u = (lo + hi) * 0.5F;
      const float d = bezier(x1, x2, u) - x;
      if (std::fabs(d) < 0.0000001F) break;
      if (d > 0.0F) {
        hi = u;
      } else {
        lo = u;
      }
    }
  }
  return bezier(y1, y2, u);
}

float ease_in_out(float x) { return cubic_bezier_ease(0.42F, 0.0F, 0.58F, 1.0F, x); }

}  // namespace rix::rendering
