#pragma once
// Image segments of the timeline: a picture file placed over the output.

#include <cstdint>
#include <string>

#include "rix/project/geometry.h"

namespace rix::project {

// Every field has a default; a new image segment is centred, 0.3 x 0.3 of
// the frame, with its aspect ratio locked.
struct ImageSegment {
  double start = 0.0;  // output seconds
  double end = 0.0;
  std::uint32_t track = 0;
  bool enabled = true;
  std::string path;  // the image file
  std::string name = "Image";
  XY64 center{0.5, 0.5};
  XY64 size{0.3, 0.3};
  float opacity = 1.0F;  // multiplies the image's colour and alpha
  float rotation = 0.0F;
  float rounding = 0.0F;  // corner radius
  bool flip_x = false;
  bool flip_y = false;
  bool lock_aspect = true;

  bool operator==(const ImageSegment&) const = default;
};

}  // namespace rix::project
