#pragma once
// JSON form of the two-component values and the crop rectangle: both keys of
// each are required ("struct XY with 2 elements", "struct Crop with 2 elements").

#include "rix/json/json.h"
#include "rix/project/geometry.h"

namespace rix::json {

template <typename N>
struct Describe<project::XY<N>> {
  using T = project::XY<N>;
  static constexpr std::string_view name = "XY";
  static constexpr auto fields = std::tuple{field("x", &T::x), field("y", &T::y)};
};

template <>
struct Describe<project::Crop> {
  using T = project::Crop;
  static constexpr std::string_view name = "Crop";
  static constexpr auto fields = std::tuple{field("position", &T::position), field("size", &T::size)};
};
RIX_JSON_COMPILED_CODEC(project::Crop);

}  // namespace rix::json
