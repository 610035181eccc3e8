#pragma once
// Text segments of the timeline: styled text boxes over the picture and
// full-screen text cards that hold the picture while they show.

#include <cstdint>
#include <optional>
#include <string>

#include "rix/project/geometry.h"

namespace rix::project {

enum class TextAlign { Left, Center, Right };
enum class TextBackgroundStyle { Box, Pill, Highlight };
enum class TextAnimation {
  None,
  Fade,
  SlideUp,
  SlideDown,
  SlideLeft,
  SlideRight,
  Pop,
  Zoom,
  Bounce,
  Wipe,
  Words,
  Letters,
  Tracking,
  Typewriter,
};
enum class TextLayout { Overlay, Fullscreen, SplitLeft, SplitRight };

struct TextSegment {
  double start = 0.0;  // output seconds
  double end = 0.0;
  std::uint32_t track = 0;
  bool enabled = true;
  std::string content = default_content();
  XY64 center{0.5, 0.5};
  XY64 size{0.35, 0.2};
  std::string font_family = default_font_family();
  float font_size = 48.0F;
  float font_weight = 700.0F;
  bool italic = false;
  std::string color = default_color();
  std::optional<std::string> background_color;  // none: no background shape
  TextBackgroundStyle background_style = TextBackgroundStyle::Box;
  bool uppercase = false;
  float stroke_width = 0.0F;
  std::string stroke_color = default_stroke_color();
  std::optional<std::string> gradient_color;  // second colour of a gradient
  float glow = 0.0F;
  double fade_duration = 0.15;
  TextAlign align = TextAlign::Center;
  float letter_spacing = 0.0F;
  float line_height = 1.2F;
  float opacity = 1.0F;
  float shadow = 0.0F;
  TextAnimation animation_in = TextAnimation::Fade;
  TextAnimation animation_out = TextAnimation::Fade;
  double animation_in_duration = 0.15;
  double animation_out_duration = 0.15;
  TextLayout layout = TextLayout::Overlay;
  double layout_transition = 0.5;

  static std::string default_content() { return "Text"; }
  static std::string default_font_family() { return "sans-serif"; }
  static std::string default_color() { return "#ffffff"; }
  static std::string default_stroke_color() { return "#000000"; }

  // An enabled full-screen segment of positive length: the picture stands
  // still behind it for its duration.
  bool is_fullscreen_card() const { return enabled && layout == TextLayout::Fullscreen && end > start; }

  bool operator==(const TextSegment&) const = default;
};

}  // namespace rix::project
