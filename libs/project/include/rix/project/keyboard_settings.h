#pragma once
// The style of the on-screen display of key presses.

#include <cstdint>
#include <string>

namespace rix::project {

// The default is the style a new project (and the migration of older
// keyboard data) starts with.
struct KeyboardSettings {
  bool enabled = false;
  std::string font = "System Sans-Serif";
  std::uint32_t size = 50;
  std::string color = "#FFFFFF";
  std::string background_color = "#000000";
  std::uint32_t background_opacity = 95;
  std::string position = "bottom-center";
  std::uint32_t font_weight = 400;
  float fade_duration = 0.15F;
  float linger_duration = 0.8F;        // seconds an entry stays after its last key
  double grouping_threshold_ms = 500;  // presses closer than this form one entry
  bool show_modifiers = true;
  bool show_special_keys = true;
  bool uppercase = false;

  bool operator==(const KeyboardSettings&) const = default;
};

}  // namespace rix::project
