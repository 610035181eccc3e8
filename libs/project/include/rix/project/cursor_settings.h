#pragma once
// How the recorded cursor is drawn and animated in a project: its visibility,
// image set, movement spring, click spring and click ripple.

#include <cstdint>
#include <optional>

#include "rix/project/color.h"

namespace rix::project {

enum class CursorType { Auto, Pointer, Circle, Macos, Tahoe, Windows };

// A named spring preset of cursor movement; Custom stands for any other triple.
enum class CursorAnimationStyle { Slow, Smooth, Mellow, Fast, Custom };

// The spring of a cursor movement: tension, mass and friction.
struct CursorSpring {
  float tension = 0;
  float mass = 0;
  float friction = 0;

  bool operator==(const CursorSpring&) const = default;
};

// The triple a named style stands for; none for Custom.
std::optional<CursorSpring> spring_of(CursorAnimationStyle style);

// The style an edited triple belongs to: the first named style whose three
// values each differ from the triple by less than 2^-23, else Custom.
CursorAnimationStyle animation_style_for(const CursorSpring& spring);

// The spring around clicks; it has no default of its own.
struct ClickSpringConfig {
  float tension = 0;
  float mass = 0;
  float friction = 0;

  bool operator==(const ClickSpringConfig&) const = default;
};

// The ripple drawn at clicks.
struct CursorRippleConfig {
  bool enabled = false;
  Rgb color{71, 133, 255};
  float strength = 0.7F;
  float size = 1.0F;
  float duration = 0.6F;

  bool operator==(const CursorRippleConfig&) const = default;
};

struct CursorConfiguration {
  bool hide = false;
  bool hide_when_idle = false;
  float hide_when_idle_delay = 2.0F;  // seconds of rest before hiding
  std::uint32_t size = 100;
  CursorType type = CursorType::Auto;
  CursorAnimationStyle animation_style = CursorAnimationStyle::Mellow;
  float tension = 470;
  float mass = 3;
  float friction = 70;
  bool raw = false;
  float motion_blur = 1.0F;  // 0 to 1; clamped where the project is loaded
  bool use_svg = true;
  float rotation_amount = 0.15F;
  float base_rotation = 0;
  std::optional<ClickSpringConfig> click_spring;
  std::optional<float> stop_movement_in_last_seconds;
  CursorRippleConfig ripple;

  // The movement spring as one value.
  CursorSpring spring() const { return {tension, mass, friction}; }

  bool operator==(const CursorConfiguration&) const = default;
};

}  // namespace rix::project
