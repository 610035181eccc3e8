#pragma once
// The project's colour grading: one grade for the screen picture and one for
// the camera picture.

#include <string>

namespace rix::project {

// One colour grade. The neutral grade has preset "none", intensity 1 and
// every adjustment 0.
struct ColorCorrection {
  std::string preset = "none";  // any name; not restricted here
  float intensity = 1.0F;
  float exposure = 0;
  float contrast = 0;
  float saturation = 0;
  float temperature = 0;
  float tint = 0;
  float fade = 0;
  float split_tone = 0;
  float vignette = 0;
  float grain = 0;

  bool operator==(const ColorCorrection&) const = default;
};

// The default is the neutral colour correction.
struct ColorCorrectionConfiguration {
  ColorCorrection screen;
  ColorCorrection camera;
  bool grade_cursor = true;  // the rendered cursor is graded as well

  bool operator==(const ColorCorrectionConfiguration&) const = default;
};

}  // namespace rix::project
