#pragma once
// JSON form of the caption style: every key may be missing and takes the
// default style's value, in the object and in the array form alike.

#include <string_view>

#include "rix/json/json.h"
#include "rix/project/caption_settings.h"

namespace rix::json {

template <>
struct Describe<project::CaptionSettings> {
  using T = project::CaptionSettings;
  static constexpr std::string_view name = "CaptionSettings";
  static constexpr auto fields = std::tuple{
      field("enabled", &T::enabled).or_default(),
      field("font", &T::font).or_default(),
      field("size", &T::size).or_default(),
      field("color", &T::color).or_default(),
      field("backgroundColor", &T::background_color).or_default(),
      field("backgroundOpacity", &T::background_opacity).or_default(),
      field("position", &T::position).or_default(),
      field("italic", &T::italic).or_default(),
      field("fontWeight", &T::font_weight).or_default(),
      field("outline", &T::outline).or_default(),
      field("outlineColor", &T::outline_color).or_default(),
      field("exportWithSubtitles", &T::export_with_subtitles).or_default(),
      field("highlightColor", &T::highlight_color).or_default(),
      field("fadeDuration", &T::fade_duration).or_default(),
      field("lingerDuration", &T::linger_duration).or_default(),
      field("wordTransitionDuration", &T::word_transition_duration).or_default(),
      field("activeWordHighlight", &T::active_word_highlight).or_default(),
      field("manualPosition", &T::manual_position).or_default(),
      field("preset", &T::preset).or_default(),
      field("animation", &T::animation).or_default(),
      field("highlightStyle", &T::highlight_style).or_default(),
      field("uppercase", &T::uppercase).or_default(),
  };
};
RIX_JSON_COMPILED_CODEC(project::CaptionSettings);

}  // namespace rix::json
