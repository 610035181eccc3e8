#pragma once
// JSON form of annotations ("annotations" of the project): eleven required
// keys; `text`, `maskType`, `maskLevel` and `points` are written as null when
// absent. In the array form `text` is still needed, the last three are not.

#include <string_view>

#include "rix/json/json.h"
#include "rix/project/annotations.h"

namespace rix::json {

template <>
struct Describe<project::AnnotationType> {
  static constexpr std::string_view name = "AnnotationType";
  static constexpr std::array<std::string_view, 6> names = {"arrow", "circle", "rectangle", "text", "mask", "draw"};
};
RIX_JSON_COMPILED_CODEC(project::AnnotationType);

template <>
struct Describe<project::MaskType> {
  static constexpr std::string_view name = "MaskType";
  static constexpr std::array<std::string_view, 2> names = {"blur", "pixelate"};
};
RIX_JSON_COMPILED_CODEC(project::MaskType);

template <>
struct Describe<project::Annotation> {
  using T = project::Annotation;
  static constexpr std::string_view name = "Annotation";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("type", &T::type),
      field("x", &T::x),
      field("y", &T::y),
      field("width", &T::width),
      field("height", &T::height),
      field("strokeColor", &T::stroke_color),
      field("strokeWidth", &T::stroke_width),
      field("fillColor", &T::fill_color),
      field("opacity", &T::opacity),
      field("rotation", &T::rotation),
      field("text", &T::text),
      field("maskType", &T::mask_type).or_default(),
      field("maskLevel", &T::mask_level).or_default(),
      field("points", &T::points).or_default(),
  };
};
RIX_JSON_COMPILED_CODEC(project::Annotation);

}  // namespace rix::json
