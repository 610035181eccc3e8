#pragma once
// The corner, shadow and border records shared by the background and camera
// settings.

#include <cstdint>

#include "rix/project/color.h"

namespace rix::project {

// Corner shape of the screen and of the camera picture.
enum class CornerStyle : std::uint8_t { Squircle, Rounded };

// Detailed drop-shadow parameters. The default is the background's; the
// camera gives its own.
struct ShadowConfiguration {
  float size = 14.4f;
  float opacity = 68.1f;
  float blur = 3.8f;

  bool operator==(const ShadowConfiguration&) const = default;
};

// An outline drawn around the screen.
struct BorderConfiguration {
  bool enabled = false;
  float width = 5.0f;
  Rgb color{255, 255, 255};
  float opacity = 80.0f;

  bool operator==(const BorderConfiguration&) const = default;
};

}  // namespace rix::project
