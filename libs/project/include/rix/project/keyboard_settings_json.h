#pragma once
// JSON form of the keyboard display style: every key may be missing and
// takes the default style's value, in the object and in the array form alike.

#include <string_view>

#include "rix/json/json.h"
#include "rix/project/keyboard_settings.h"

namespace rix::json {

template <>
struct Describe<project::KeyboardSettings> {
  using T = project::KeyboardSettings;
  static constexpr std::string_view name = "KeyboardSettings";
  static constexpr auto fields = std::tuple{
      field("enabled", &T::enabled).or_default(),
      field("font", &T::font).or_default(),
      field("size", &T::size).or_default(),
      field("color", &T::color).or_default(),
      field("backgroundColor", &T::background_color).or_default(),
      field("backgroundOpacity", &T::background_opacity).or_default(),
      field("position", &T::position).or_default(),
      field("fontWeight", &T::font_weight).or_default(),
      field("fadeDuration", &T::fade_duration).or_default(),
      field("lingerDuration", &T::linger_duration).or_default(),
      field("groupingThresholdMs", &T::grouping_threshold_ms).or_default(),
      field("showModifiers", &T::show_modifiers).or_default(),
      field("showSpecialKeys", &T::show_special_keys).or_default(),
      field("uppercase", &T::uppercase).or_default(),
  };
};
RIX_JSON_COMPILED_CODEC(project::KeyboardSettings);

}  // namespace rix::json
