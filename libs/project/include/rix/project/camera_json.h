#pragma once
// JSON form of the camera overlay: every key may be missing and takes the
// default camera's value. "zoom_size", "advanced_shadow" and "rounding_type"
// are older names of three keys, read but never written. For `zoomSize` and
// `advancedShadow` a null is an absent value while a missing key keeps the
// present default.

#include <array>
#include <string_view>

#include "rix/json/json.h"
#include "rix/project/camera.h"

namespace rix::json {

template <>
struct Describe<project::CameraXPosition> {
  static constexpr std::string_view name = "CameraXPosition";
  static constexpr std::array<std::string_view, 3> names = {"left", "center", "right"};
};
RIX_JSON_COMPILED_CODEC(project::CameraXPosition);

template <>
struct Describe<project::CameraYPosition> {
  static constexpr std::string_view name = "CameraYPosition";
  static constexpr std::array<std::string_view, 2> names = {"top", "bottom"};
};
RIX_JSON_COMPILED_CODEC(project::CameraYPosition);

template <>
struct Describe<project::CameraShape> {
  static constexpr std::string_view name = "CameraShape";
  static constexpr std::array<std::string_view, 2> names = {"square", "source"};
};
RIX_JSON_COMPILED_CODEC(project::CameraShape);

template <>
struct Describe<project::BackgroundBlurMode> {
  static constexpr std::string_view name = "BackgroundBlurMode";
  static constexpr std::array<std::string_view, 4> names = {"off", "light", "heavy", "remove"};
};
RIX_JSON_COMPILED_CODEC(project::BackgroundBlurMode);

template <>
struct Describe<project::CameraPosition> {
  using T = project::CameraPosition;
  static constexpr std::string_view name = "CameraPosition";
  static constexpr auto fields = std::tuple{field("x", &T::x).or_default(), field("y", &T::y).or_default()};
};
RIX_JSON_COMPILED_CODEC(project::CameraPosition);

template <>
struct Describe<project::BackgroundBlurConfig> {
  using T = project::BackgroundBlurConfig;
  static constexpr std::string_view name = "BackgroundBlurConfig";
  static constexpr auto fields = std::tuple{field("mode", &T::mode).or_default()};
};
RIX_JSON_COMPILED_CODEC(project::BackgroundBlurConfig);

template <>
struct Describe<project::Camera> {
  using T = project::Camera;
  static constexpr std::string_view name = "Camera";
  static constexpr auto fields = std::tuple{
      field("hide", &T::hide).or_default(),
      field("mirror", &T::mirror).or_default(),
      field("position", &T::position).or_default(),
      field("manualPosition", &T::manual_position).or_default(),
      field("size", &T::size).or_default(),
      field("zoomSize", &T::zoom_size).alias("zoom_size").or_default(),
      field("rounding", &T::rounding).or_default(),
      field("shadow", &T::shadow).or_default(),
      field("advancedShadow", &T::advanced_shadow).alias("advanced_shadow").or_default(),
      field("shape", &T::shape).or_default(),
      field("roundingType", &T::rounding_type).alias("rounding_type").or_default(),
      field("scaleDuringZoom", &T::scale_during_zoom).or_default(),
      field("backgroundBlur", &T::background_blur).or_default(),
  };
};
RIX_JSON_COMPILED_CODEC(project::Camera);

}  // namespace rix::json
