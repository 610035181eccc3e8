#pragma once
// JSON form of the key-press display: "keyboard" of the project and the
// timeline's "keyboardSegments".

#include <string_view>

#include "rix/json/json.h"
#include "rix/project/keyboard_track.h"

namespace rix::json {

template <>
struct Describe<project::KeyboardData> {
  using T = project::KeyboardData;
  static constexpr std::string_view name = "KeyboardData";
  static constexpr auto fields = std::tuple{field("settings", &T::settings)};
};
RIX_JSON_COMPILED_CODEC(project::KeyboardData);

template <>
struct Describe<project::KeyPressDisplay> {
  using T = project::KeyPressDisplay;
  static constexpr std::string_view name = "KeyPressDisplay";
  static constexpr auto fields = std::tuple{field("key", &T::key), field("timeOffset", &T::time_offset)};
};
RIX_JSON_COMPILED_CODEC(project::KeyPressDisplay);

template <>
struct Describe<project::KeyboardTrackSegment> {
  using T = project::KeyboardTrackSegment;
  static constexpr std::string_view name = "KeyboardTrackSegment";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("start", &T::start),
      field("end", &T::end),
      field("displayText", &T::display_text),
      field("keys", &T::keys).or_default(),
      field("fadeDurationOverride", &T::fade_duration_override).or_default(),
      field("positionOverride", &T::position_override).or_default(),
      field("colorOverride", &T::color_override).or_default(),
      field("backgroundColorOverride", &T::background_color_override).or_default(),
      field("fontSizeOverride", &T::font_size_override).or_default(),
      field("uppercaseOverride", &T::uppercase_override).or_default(),
  };
};
RIX_JSON_COMPILED_CODEC(project::KeyboardTrackSegment);

}  // namespace rix::json
