#pragma once
// JSON form of the colour grading: every key may be missing and takes the
// neutral grade's value.

#include <string_view>

#include "rix/json/json.h"
#include "rix/project/color_correction.h"

namespace rix::json {

template <>
struct Describe<project::ColorCorrection> {
  using T = project::ColorCorrection;
  static constexpr std::string_view name = "ColorCorrection";
  static constexpr auto fields = std::tuple{
      field("preset", &T::preset).or_default(),
      field("intensity", &T::intensity).or_default(),
      field("exposure", &T::exposure).or_default(),
      field("contrast", &T::contrast).or_default(),
      field("saturation", &T::saturation).or_default(),
      field("temperature", &T::temperature).or_default(),
      field("tint", &T::tint).or_default(),
      field("fade", &T::fade).or_default(),
      field("splitTone", &T::split_tone).or_default(),
      field("vignette", &T::vignette).or_default(),
      field("grain", &T::grain).or_default(),
  };
};
RIX_JSON_COMPILED_CODEC(project::ColorCorrection);

template <>
struct Describe<project::ColorCorrectionConfiguration> {
  using T = project::ColorCorrectionConfiguration;
  static constexpr std::string_view name = "ColorCorrectionConfiguration";
  static constexpr auto fields = std::tuple{
      field("screen", &T::screen).or_default(),
      field("camera", &T::camera).or_default(),
      field("gradeCursor", &T::grade_cursor).or_default(),
  };
};
RIX_JSON_COMPILED_CODEC(project::ColorCorrectionConfiguration);

}  // namespace rix::json
