#pragma once
// Style segments: time ranges of the timeline that replace parts of the
// project's look (whole background, camera or cursor records, and the padding
// of camera-only scenes) while they play.

#include <cstdint>
#include <optional>
#include <string>

#include "rix/project/background.h"
#include "rix/project/camera.h"
#include "rix/project/cursor_settings.h"

namespace rix::project {

// Each present group is a complete record used instead of the project's own.
struct StyleOverrides {
  std::optional<BackgroundConfiguration> background;
  std::optional<Camera> camera;
  std::optional<CursorConfiguration> cursor;
  std::optional<double> camera_only_padding;

  bool operator==(const StyleOverrides&) const = default;
};

// Every field has a default: a new style segment is an enabled, empty range
// named "Style" on track 0.
struct StyleSegment {
  double start = 0.0;       // output seconds
  double end = 0.0;         // output second at which the overrides end
  std::uint32_t track = 0;  // where segments overlap, the higher track wins
  bool enabled = true;
  std::string name = "Style";
  StyleOverrides overrides;

  bool operator==(const StyleSegment&) const = default;
};

}  // namespace rix::project
