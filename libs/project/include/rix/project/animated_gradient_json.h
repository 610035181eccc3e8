#pragma once
// JSON form of the animated gradient: camelCase keys, every key of a
// configuration defaulted ({} is the default configuration), and every
// configuration read passed through normalized() before anyone sees it.

#include "rix/json/json.h"
#include "rix/project/animated_gradient.h"

namespace rix::json {

template <>
struct Describe<project::AnimatedGradientStop> {
  using T = project::AnimatedGradientStop;
  static constexpr std::string_view name = "AnimatedGradientStop";
  static constexpr auto fields = std::tuple{field("color", &T::color), field("position", &T::position)};
};
RIX_JSON_COMPILED_CODEC(project::AnimatedGradientStop);

template <>
struct Describe<project::AnimatedGradientConfig> {
  using T = project::AnimatedGradientConfig;
  static constexpr std::string_view name = "AnimatedGradientConfig";
  static constexpr auto fields = std::tuple{
      field("colorStops", &T::color_stops).or_default(),
      field("direction", &T::direction).or_default(),
      field("flowScale", &T::flow_scale).or_default(),
      field("flowStrength", &T::flow_strength).or_default(),
      field("curvature", &T::curvature).or_default(),
      field("detail", &T::detail).or_default(),
      field("relief", &T::relief).or_default(),
      field("light", &T::light).or_default(),
      field("shade", &T::shade).or_default(),
      field("ripples", &T::ripples).or_default(),
      field("grainAmount", &T::grain_amount).or_default(),
      field("grainSize", &T::grain_size).or_default(),
      field("exposure", &T::exposure).or_default(),
      field("contrast", &T::contrast).or_default(),
      field("vibrance", &T::vibrance).or_default(),
      field("motionSpeed", &T::motion_speed).or_default(),
      field("seed", &T::seed).or_default(),
  };
};

// The described record, normalised right after reading.
struct NormalizedGradientCodec : RecordCodec<project::AnimatedGradientConfig> {
  using T = project::AnimatedGradientConfig;
  static Read<T> read(Source& s) {
    auto config = read_record<T>(s);
    if (!config) return config;
    return config->normalized();
  }
};
RIX_JSON_COMPILED_CODEC_VIA(project::AnimatedGradientConfig, NormalizedGradientCodec);

template <>
struct Describe<project::AnimatedGradientPreset> {
  using T = project::AnimatedGradientPreset;
  static constexpr std::string_view name = "AnimatedGradientPreset";
  static constexpr auto fields = std::tuple{field("id", &T::id), field("name", &T::name), field("config", &T::config)};
};
RIX_JSON_COMPILED_CODEC(project::AnimatedGradientPreset);

template <>
struct Describe<project::AnimatedGradientLibrary> {
  using T = project::AnimatedGradientLibrary;
  static constexpr std::string_view name = "AnimatedGradientLibrary";
  static constexpr auto fields = std::tuple{
      field("presets", &T::presets).or_default(),
      field("lastUsed", &T::last_used).or_default(),
      field("selected", &T::selected).or_default(),
  };
};
RIX_JSON_COMPILED_CODEC(project::AnimatedGradientLibrary);

}  // namespace rix::json
