#pragma once
// JSON form of style segments ("styleSegments" of the timeline). Every key
// may be missing; an override group that is absent is left out of the file,
// so a segment without overrides writes "overrides": {}.

#include <string_view>

#include "rix/json/json.h"
#include "rix/project/style_segment.h"

namespace rix::json {

template <>
struct Describe<project::StyleOverrides> {
  using T = project::StyleOverrides;
  static constexpr std::string_view name = "StyleOverrides";
  static constexpr auto fields = std::tuple{
      field("background", &T::background).or_default().skip_if_absent(),
      field("camera", &T::camera).or_default().skip_if_absent(),
      field("cursor", &T::cursor).or_default().skip_if_absent(),
      field("cameraOnlyPadding", &T::camera_only_padding).or_default().skip_if_absent(),
  };
};
RIX_JSON_COMPILED_CODEC(project::StyleOverrides);

template <>
struct Describe<project::StyleSegment> {
  using T = project::StyleSegment;
  static constexpr std::string_view name = "StyleSegment";
  // One key a line, like the other key tables.
  // clang-format off
  static constexpr auto fields = std::tuple{
      field("start", &T::start).or_default(),
      field("end", &T::end).or_default(),
      field("track", &T::track).or_default(),
      field("enabled", &T::enabled).or_default(),
      field("name", &T::name).or_default(),
      field("overrides", &T::overrides).or_default(),
  };
  // clang-format on
};
RIX_JSON_COMPILED_CODEC(project::StyleSegment);

}  // namespace rix::json
