#pragma once
// JSON form of image segments ("imageSegments" of the timeline): every key
// may be missing and takes the default image segment's value.

#include <string_view>

#include "rix/json/json.h"
#include "rix/project/image_segment.h"

namespace rix::json {

template <>
struct Describe<project::ImageSegment> {
  using T = project::ImageSegment;
  static constexpr std::string_view name = "ImageSegment";
  // One key a line, like the other key tables.
  // clang-format off
  static constexpr auto fields = std::tuple{
      field("start", &T::start).or_default(),
      field("end", &T::end).or_default(),
      field("track", &T::track).or_default(),
      field("enabled", &T::enabled).or_default(),
      field("path", &T::path).or_default(),
      field("name", &T::name).or_default(),
      field("center", &T::center).or_default(),
      field("size", &T::size).or_default(),
      field("opacity", &T::opacity).or_default(),
      field("rotation", &T::rotation).or_default(),
      field("rounding", &T::rounding).or_default(),
      field("flipX", &T::flip_x).or_default(),
      field("flipY", &T::flip_y).or_default(),
      field("lockAspect", &T::lock_aspect).or_default(),
  };
  // clang-format on
};
RIX_JSON_COMPILED_CODEC(project::ImageSegment);

}  // namespace rix::json
