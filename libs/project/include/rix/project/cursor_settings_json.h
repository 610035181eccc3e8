#pragma once
// JSON form of the cursor settings: every key of the cursor and ripple
// records may be missing and takes the record's default; a stored click
// spring needs all three of its keys. "quick", "rapid" and "regular" are
// older names of the "mellow" style and are never written.

#include <array>
#include <string_view>
#include <utility>

#include "rix/json/json.h"
#include "rix/project/cursor_settings.h"

namespace rix::json {

template <>
struct Describe<project::CursorType> {
  static constexpr std::string_view name = "CursorType";
  static constexpr std::array<std::string_view, 6> names = {"auto", "pointer", "circle", "macos", "tahoe", "windows"};
};
RIX_JSON_COMPILED_CODEC(project::CursorType);

template <>
struct Describe<project::CursorAnimationStyle> {
  static constexpr std::string_view name = "CursorAnimationStyle";
  static constexpr std::array<std::string_view, 5> names = {"slow", "smooth", "mellow", "fast", "custom"};
  static constexpr std::array<std::pair<std::string_view, std::size_t>, 3> aliases = {{
      {"quick", 2},
      {"rapid", 2},
      {"regular", 2},
  }};
};
RIX_JSON_COMPILED_CODEC(project::CursorAnimationStyle);

template <>
struct Describe<project::ClickSpringConfig> {
  using T = project::ClickSpringConfig;
  static constexpr std::string_view name = "ClickSpringConfig";
  static constexpr auto fields = std::tuple{
      field("tension", &T::tension),
      field("mass", &T::mass),
      field("friction", &T::friction),
  };
};
RIX_JSON_COMPILED_CODEC(project::ClickSpringConfig);

template <>
struct Describe<project::CursorRippleConfig> {
  using T = project::CursorRippleConfig;
  static constexpr std::string_view name = "CursorRippleConfig";
  // One key a line, like the other key tables.
  // clang-format off
  static constexpr auto fields = std::tuple{
      field("enabled", &T::enabled).or_default(),
      field("color", &T::color).or_default(),
      field("strength", &T::strength).or_default(),
      field("size", &T::size).or_default(),
      field("duration", &T::duration).or_default(),
  };
  // clang-format on
};
RIX_JSON_COMPILED_CODEC(project::CursorRippleConfig);

template <>
struct Describe<project::CursorConfiguration> {
  using T = project::CursorConfiguration;
  static constexpr std::string_view name = "CursorConfiguration";
  static constexpr auto fields = std::tuple{
      field("hide", &T::hide).or_default(),
      field("hideWhenIdle", &T::hide_when_idle).or_default(),
      field("hideWhenIdleDelay", &T::hide_when_idle_delay).or_default(),
      field("size", &T::size).or_default(),
      field("type", &T::type).or_default(),
      field("animationStyle", &T::animation_style).or_default(),
      field("tension", &T::tension).or_default(),
      field("mass", &T::mass).or_default(),
      field("friction", &T::friction).or_default(),
      field("raw", &T::raw).or_default(),
      field("motionBlur", &T::motion_blur).or_default(),
      field("useSvg", &T::use_svg).or_default(),
      field("rotationAmount", &T::rotation_amount).or_default(),
      field("baseRotation", &T::base_rotation).or_default(),
      field("clickSpring", &T::click_spring).or_default(),
      field("stopMovementInLastSeconds", &T::stop_movement_in_last_seconds).or_default(),
      field("ripple", &T::ripple).or_default(),
  };
};
RIX_JSON_COMPILED_CODEC(project::CursorConfiguration);

}  // namespace rix::json
