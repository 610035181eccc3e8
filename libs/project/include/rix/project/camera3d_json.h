#pragma once
// How the 3D camera records are spelled in "project-config.json".

#include "rix/json/json.h"
#include "rix/project/camera3d.h"

namespace rix::json {

template <>
struct Describe<project::Camera3DProperties> {
  using T = project::Camera3DProperties;
  static constexpr std::string_view name = "Camera3DProperties";
  static constexpr auto fields = std::tuple{
      field("tiltX", &T::tilt_x).or_default(),     field("tiltY", &T::tilt_y).or_default(),
      field("roll", &T::roll).or_default(),        field("rotateX", &T::rotate_x).or_default(),
      field("rotateY", &T::rotate_y).or_default(), field("fov", &T::fov).or_default(),
      field("zoom", &T::zoom).or_default(),        field("panX", &T::pan_x).or_default(),
      field("panY", &T::pan_y).or_default(),
  };
};
RIX_JSON_COMPILED_CODEC(project::Camera3DProperties);

template <>
struct Describe<project::Camera3DBlurMode> {
  static constexpr std::string_view name = "Camera3DBlurMode";
  static constexpr std::array<std::string_view, 4> names = {"none", "radial", "directional", "tiltShift"};
};
RIX_JSON_COMPILED_CODEC(project::Camera3DBlurMode);

template <>
struct Describe<project::Camera3DBlur> {
  using T = project::Camera3DBlur;
  static constexpr std::string_view name = "Camera3DBlur";
  // One key a line, like the other key tables.
  // clang-format off
  static constexpr auto fields = std::tuple{
      field("mode", &T::mode).or_default(),
      field("strength", &T::strength).or_default(),
      field("falloff", &T::falloff).or_default(),
      field("focusX", &T::focus_x).or_default(),
      field("focusY", &T::focus_y).or_default(),
      field("focusSize", &T::focus_size).or_default(),
      field("angle", &T::angle).or_default(),
      field("dirPosition", &T::dir_position).or_default(),
      field("bokeh", &T::bokeh).or_default(),
  };
  // clang-format on
};
RIX_JSON_COMPILED_CODEC(project::Camera3DBlur);

template <>
struct Describe<project::Camera3DKeyframe> {
  using T = project::Camera3DKeyframe;
  static constexpr std::string_view name = "Camera3DKeyframe";
  static constexpr auto fields = std::tuple{
      field("time", &T::time),
      field("value", &T::value),
      field("outEasing", &T::out_easing).or_default().skip_if_absent(),
      field("inEasing", &T::in_easing).or_default().skip_if_absent(),
  };
};
RIX_JSON_COMPILED_CODEC(project::Camera3DKeyframe);

template <>
struct Describe<project::Camera3DTracks> {
  using T = project::Camera3DTracks;
  static constexpr std::string_view name = "Camera3DTracks";
  static constexpr auto fields = std::tuple{
      field("tiltX", &T::tilt_x).or_default().skip_if_empty(),
      field("tiltY", &T::tilt_y).or_default().skip_if_empty(),
      field("roll", &T::roll).or_default().skip_if_empty(),
      field("rotateX", &T::rotate_x).or_default().skip_if_empty(),
      field("rotateY", &T::rotate_y).or_default().skip_if_empty(),
      field("fov", &T::fov).or_default().skip_if_empty(),
      field("zoom", &T::zoom).or_default().skip_if_empty(),
      field("panX", &T::pan_x).or_default().skip_if_empty(),
      field("panY", &T::pan_y).or_default().skip_if_empty(),
      field("blurStrength", &T::blur_strength).or_default().skip_if_empty(),
      field("blurFalloff", &T::blur_falloff).or_default().skip_if_empty(),
      field("blurFocusSize", &T::blur_focus_size).or_default().skip_if_empty(),
      field("blurFocusX", &T::blur_focus_x).or_default().skip_if_empty(),
      field("blurFocusY", &T::blur_focus_y).or_default().skip_if_empty(),
      field("blurAngle", &T::blur_angle).or_default().skip_if_empty(),
      field("blurDirPosition", &T::blur_dir_position).or_default().skip_if_empty(),
  };
};
RIX_JSON_COMPILED_CODEC(project::Camera3DTracks);

template <>
struct Describe<project::Camera3DSegment> {
  using T = project::Camera3DSegment;
  static constexpr std::string_view name = "Camera3DSegment";
  static constexpr auto fields = std::tuple{
      field("start", &T::start),
      field("end", &T::end),
      field("enabled", &T::enabled).or_default(),
      field("properties", &T::properties).or_default(),
      field("blur", &T::blur).or_default(),
      field("tracks", &T::tracks).or_default(),
      field("transitionIn", &T::transition_in).or_default(),
      field("transitionOut", &T::transition_out).or_default(),
  };
};
RIX_JSON_COMPILED_CODEC(project::Camera3DSegment);

}  // namespace rix::json
