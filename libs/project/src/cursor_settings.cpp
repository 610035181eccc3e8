#include "rix/project/cursor_settings.h"

#include <cmath>

namespace rix::project {
namespace {

struct NamedSpring {
  CursorAnimationStyle style;
  CursorSpring spring;
};

// In the order in which an edited triple is matched.
constexpr NamedSpring kNamedSprings[] = {
    {CursorAnimationStyle::Slow, {200, 2.25F, 40}},
    {CursorAnimationStyle::Smooth, {80, 2.5F, 28}},
    {CursorAnimationStyle::Mellow, {470, 3, 70}},
    {CursorAnimationStyle::Fast, {380, 1, 30}},
};

// 2^-23, the spacing of single-precision numbers just above 1.
constexpr float kSpringTolerance = 1.1920929e-7F;

bool near(float a, float b) { return std::fabs(a - b) < kSpringTolerance; }

}  // namespace

std::optional<CursorSpring> spring_of(CursorAnimationStyle style) {
  for (const auto& named : kNamedSprings) {
    if (named.style == style) return named.spring;
  }
  return std::nullopt;
}

CursorAnimationStyle animation_style_for(const CursorSpring& spring) {
  for (const auto& named : kNamedSprings) {
    if (near(spring.tension, named.spring.tension) && near(spring.mass, named.spring.mass) &&
        near(spring.friction, named.spring.friction)) {
      return named.style;
    }
  }
  return CursorAnimationStyle::Custom;
}

}  // namespace rix::project
