#pragma once
// How zoom regions and the screen movement spring are spelled in
// "project-config.json". The manual zoom mode is {"manual": {"x", "y"}}.

#include "rix/json/json.h"
#include "rix/project/zoom.h"

namespace rix::json {

template <>
struct Describe<project::ZoomManual> {
  using T = project::ZoomManual;
  static constexpr std::string_view name = "Manual";
  static constexpr auto fields = std::tuple{field("x", &T::x), field("y", &T::y)};
};
RIX_JSON_COMPILED_CODEC(project::ZoomManual);

template <>
struct Describe<project::ZoomMode> {
  static constexpr std::string_view name = "ZoomMode";
  static constexpr Tagging tagging = Tagging::External;
  static constexpr std::array<std::string_view, 2> names = {"auto", "manual"};
};
RIX_JSON_COMPILED_CODEC(project::ZoomMode);

template <>
struct Describe<project::GlideDirection> {
  static constexpr std::string_view name = "GlideDirection";
  static constexpr std::array<std::string_view, 5> names = {"none", "left", "right", "up", "down"};
};
RIX_JSON_COMPILED_CODEC(project::GlideDirection);

template <>
struct Describe<project::ZoomSegment> {
  using T = project::ZoomSegment;
  static constexpr std::string_view name = "ZoomSegment";
  static constexpr auto fields = std::tuple{
      field("start", &T::start),
      field("end", &T::end),
      field("amount", &T::amount),
      field("mode", &T::mode),
      field("glideDirection", &T::glide_direction).or_default(),
      field("glideSpeed", &T::glide_speed).or_default(),
      field("instantAnimation", &T::instant_animation).or_default(),
      field("edgeSnapRatio", &T::edge_snap_ratio).or_default(),
  };
};
RIX_JSON_COMPILED_CODEC(project::ZoomSegment);

template <>
struct Describe<project::ScreenMovementSpring> {
  using T = project::ScreenMovementSpring;
  static constexpr std::string_view name = "ScreenMovementSpring";
  static constexpr auto fields = std::tuple{
      field("stiffness", &T::stiffness),
      field("damping", &T::damping),
      field("mass", &T::mass),
  };
};
RIX_JSON_COMPILED_CODEC(project::ScreenMovementSpring);

}  // namespace rix::json
