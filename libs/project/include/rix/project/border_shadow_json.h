#pragma once
// JSON form of the corner style and of the shadow and border records: every
// key of the records has a default, so {} and [] read as the record's default.

#include "rix/json/json.h"
#include "rix/project/border_shadow.h"

namespace rix::json {

template <>
struct Describe<project::CornerStyle> {
  static constexpr std::string_view name = "CornerStyle";
  static constexpr std::array<std::string_view, 2> names = {"squircle", "rounded"};
};
RIX_JSON_COMPILED_CODEC(project::CornerStyle);

template <>
struct Describe<project::ShadowConfiguration> {
  using T = project::ShadowConfiguration;
  static constexpr std::string_view name = "ShadowConfiguration";
  static constexpr auto fields = std::tuple{
      field("size", &T::size).or_default(),
      field("opacity", &T::opacity).or_default(),
      field("blur", &T::blur).or_default(),
  };
};
RIX_JSON_COMPILED_CODEC(project::ShadowConfiguration);

template <>
struct Describe<project::BorderConfiguration> {
  using T = project::BorderConfiguration;
  static constexpr std::string_view name = "BorderConfiguration";
  static constexpr auto fields = std::tuple{
      field("enabled", &T::enabled).or_default(),
      field("width", &T::width).or_default(),
      field("color", &T::color).or_default(),
      field("opacity", &T::opacity).or_default(),
  };
};
RIX_JSON_COMPILED_CODEC(project::BorderConfiguration);

}  // namespace rix::json
