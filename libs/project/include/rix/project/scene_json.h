#pragma once
// How scene regions are spelled in "project-config.json".

#include "rix/json/json.h"
#include "rix/project/scene.h"

namespace rix::json {

template <>
struct Describe<project::SceneMode> {
  static constexpr std::string_view name = "SceneMode";
  static constexpr std::array<std::string_view, 5> names = {"default", "cameraOnly", "hideCamera", "splitScreen",
                                                            "floating"};
};
RIX_JSON_COMPILED_CODEC(project::SceneMode);

template <>
struct Describe<project::SplitLayout> {
  using T = project::SplitLayout;
  static constexpr std::string_view name = "SplitLayout";
  static constexpr auto fields = std::tuple{
      field("screenZoom", &T::screen_zoom).or_default(),
      field("screenPosition", &T::screen_position).or_default(),
      field("cameraZoom", &T::camera_zoom).or_default(),
      field("cameraPosition", &T::camera_position).or_default(),
  };
};
RIX_JSON_COMPILED_CODEC(project::SplitLayout);

template <>
struct Describe<project::SceneSegment> {
  using T = project::SceneSegment;
  static constexpr std::string_view name = "SceneSegment";
  static constexpr auto fields = std::tuple{
      field("start", &T::start),
      field("end", &T::end),
      field("mode", &T::mode).or_default(),
      field("splitLayout", &T::split_layout).or_default(),
      field("transitionIn", &T::transition_in).or_default(),
      field("transitionOut", &T::transition_out).or_default(),
  };
};
RIX_JSON_COMPILED_CODEC(project::SceneSegment);

}  // namespace rix::json
