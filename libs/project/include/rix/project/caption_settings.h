#pragma once
// The style of a project's captions. Colours are "#" and six hexadecimal
// digits; `position`, `preset`, `animation` and `highlight_style` are free
// names that the editor and the caption renderer interpret.

#include <cstdint>
#include <optional>
#include <string>

#include "rix/project/geometry.h"

namespace rix::project {

// The default is the style a new project starts with.
struct CaptionSettings {
  bool enabled = false;
  std::string font = "System Sans-Serif";
  std::uint32_t size = 24;
  std::string color = "#FFFFFF";
  std::string background_color = "#000000";
  std::uint32_t background_opacity = 90;
  std::string position = "bottom-center";
  bool italic = false;
  std::uint32_t font_weight = 700;
  bool outline = false;
  std::string outline_color = "#000000";
  bool export_with_subtitles = false;
  std::string highlight_color = "#FFFFFF";
  float fade_duration = 0.15F;
  float linger_duration = 0.4F;
  float word_transition_duration = 0.25F;
  bool active_word_highlight = false;
  std::optional<XY32> manual_position;
  std::string preset = "classic";
  std::string animation = "bounce";
  std::string highlight_style = "color";
  bool uppercase = false;

  bool operator==(const CaptionSettings&) const = default;
};

}  // namespace rix::project
