#pragma once
// JSON form of text segments ("textSegments" of the timeline): only `start`
// and `end` are required; the two optional colours are left out when absent.

#include <string_view>

#include "rix/json/json.h"
#include "rix/project/text_segment.h"

namespace rix::json {

template <>
struct Describe<project::TextAlign> {
  static constexpr std::string_view name = "TextAlign";
  static constexpr std::array<std::string_view, 3> names = {"left", "center", "right"};
};
RIX_JSON_COMPILED_CODEC(project::TextAlign);

template <>
struct Describe<project::TextBackgroundStyle> {
  static constexpr std::string_view name = "TextBackgroundStyle";
  static constexpr std::array<std::string_view, 3> names = {"box", "pill", "highlight"};
};
RIX_JSON_COMPILED_CODEC(project::TextBackgroundStyle);

template <>
struct Describe<project::TextAnimation> {
  static constexpr std::string_view name = "TextAnimation";
  static constexpr std::array<std::string_view, 14> names = {
      "none", "fade",   "slideUp", "slideDown", "slideLeft", "slideRight", "pop",
      "zoom", "bounce", "wipe",    "words",     "letters",   "tracking",   "typewriter"};
};
RIX_JSON_COMPILED_CODEC(project::TextAnimation);

template <>
struct Describe<project::TextLayout> {
  static constexpr std::string_view name = "TextLayout";
  static constexpr std::array<std::string_view, 4> names = {"overlay", "fullscreen", "splitLeft", "splitRight"};
};
RIX_JSON_COMPILED_CODEC(project::TextLayout);

template <>
struct Describe<project::TextSegment> {
  using T = project::TextSegment;
  static constexpr std::string_view name = "TextSegment";
  static constexpr auto fields = std::tuple{
      field("start", &T::start),
      field("end", &T::end),
      field("track", &T::track).or_default(),
      field("enabled", &T::enabled).or_default(),
      field("content", &T::content).or_else(&T::default_content),
      field("center", &T::center).or_default(),
      field("size", &T::size).or_default(),
      field("fontFamily", &T::font_family).or_else(&T::default_font_family),
      field("fontSize", &T::font_size).or_default(),
      field("fontWeight", &T::font_weight).or_default(),
      field("italic", &T::italic).or_default(),
      field("color", &T::color).or_else(&T::default_color),
      field("backgroundColor", &T::background_color).or_default().skip_if_absent(),
      field("backgroundStyle", &T::background_style).or_default(),
      field("uppercase", &T::uppercase).or_default(),
      field("strokeWidth", &T::stroke_width).or_default(),
      field("strokeColor", &T::stroke_color).or_else(&T::default_stroke_color),
      field("gradientColor", &T::gradient_color).or_default().skip_if_absent(),
      field("glow", &T::glow).or_default(),
      field("fadeDuration", &T::fade_duration).or_default(),
      field("align", &T::align).or_default(),
      field("letterSpacing", &T::letter_spacing).or_default(),
      field("lineHeight", &T::line_height).or_default(),
      field("opacity", &T::opacity).or_default(),
      field("shadow", &T::shadow).or_default(),
      field("animationIn", &T::animation_in).or_default(),
      field("animationOut", &T::animation_out).or_default(),
      field("animationInDuration", &T::animation_in_duration).or_default(),
      field("animationOutDuration", &T::animation_out_duration).or_default(),
      field("layout", &T::layout).or_default(),
      field("layoutTransition", &T::layout_transition).or_default(),
  };
};
RIX_JSON_COMPILED_CODEC(project::TextSegment);

}  // namespace rix::json
