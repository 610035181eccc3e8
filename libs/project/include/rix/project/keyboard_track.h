#pragma once
// The key-press display of a project: its style (`KeyboardData`) and the
// key-press captions on the timeline's keyboard track.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rix/project/keyboard_settings.h"

namespace rix::project {

struct KeyboardData {
  KeyboardSettings settings;

  bool operator==(const KeyboardData&) const = default;
};

// One press shown by a keyboard track segment.
struct KeyPressDisplay {
  std::string key;           // the key's name as shown
  double time_offset = 0.0;  // milliseconds after the segment's start

  bool operator==(const KeyPressDisplay&) const = default;
};

// A key-press caption, in output seconds. Each override, when present,
// replaces the keyboard settings' value while this segment shows.
struct KeyboardTrackSegment {
  std::string id;
  double start = 0.0;
  double end = 0.0;
  std::string display_text;
  std::vector<KeyPressDisplay> keys;
  std::optional<float> fade_duration_override;
  std::optional<std::string> position_override;
  std::optional<std::string> color_override;
  std::optional<std::string> background_color_override;
  std::optional<std::uint32_t> font_size_override;
  std::optional<bool> uppercase_override;  // false is an override of its own

  bool operator==(const KeyboardTrackSegment&) const = default;
};

}  // namespace rix::project
