#pragma once
// JSON form of mask segments ("maskSegments" of the timeline) and of the mask
// effect contract.

#include <string_view>

#include "rix/json/json.h"
#include "rix/project/mask_segment.h"

namespace rix::json {

template <>
struct Describe<project::MaskKind> {
  static constexpr std::string_view name = "MaskKind";
  static constexpr std::array<std::string_view, 2> names = {"sensitive", "highlight"};
};
RIX_JSON_COMPILED_CODEC(project::MaskKind);

template <>
struct Describe<project::MaskVectorKeyframe> {
  using T = project::MaskVectorKeyframe;
  static constexpr std::string_view name = "MaskVectorKeyframe";
  static constexpr auto fields = std::tuple{field("time", &T::time), field("x", &T::x), field("y", &T::y)};
};
RIX_JSON_COMPILED_CODEC(project::MaskVectorKeyframe);

template <>
struct Describe<project::MaskScalarKeyframe> {
  using T = project::MaskScalarKeyframe;
  static constexpr std::string_view name = "MaskScalarKeyframe";
  static constexpr auto fields = std::tuple{field("time", &T::time), field("value", &T::value)};
};
RIX_JSON_COMPILED_CODEC(project::MaskScalarKeyframe);

template <>
struct Describe<project::MaskKeyframes> {
  using T = project::MaskKeyframes;
  static constexpr std::string_view name = "MaskKeyframes";
  static constexpr auto fields = std::tuple{
      field("position", &T::position).or_default(),
      field("size", &T::size).or_default(),
      field("intensity", &T::intensity).or_default(),
  };
};
RIX_JSON_COMPILED_CODEC(project::MaskKeyframes);

template <>
struct Describe<project::MaskSegment> {
  using T = project::MaskSegment;
  static constexpr std::string_view name = "MaskSegment";
  static constexpr auto fields = std::tuple{
      field("start", &T::start),
      field("end", &T::end),
      field("track", &T::track).or_default(),
      field("enabled", &T::enabled).or_default(),
      field("maskType", &T::mask_type),
      field("center", &T::center),
      field("size", &T::size),
      field("feather", &T::feather).or_default(),
      field("opacity", &T::opacity).or_default(),
      field("pixelation", &T::pixelation).or_else(&T::default_pixelation),
      field("darkness", &T::darkness).or_default(),
      field("fadeDuration", &T::fade_duration).or_default(),
      field("keyframes", &T::keyframes).or_default(),
  };
};
RIX_JSON_COMPILED_CODEC(project::MaskSegment);

template <>
struct Describe<project::MaskEffectContract> {
  using T = project::MaskEffectContract;
  static constexpr std::string_view name = "MaskEffectContract";
  static constexpr auto fields = std::tuple{
      field("blurEncodingOffset", &T::blur_encoding_offset),
      field("defaultAmount", &T::default_amount),
      field("minAmount", &T::min_amount),
      field("maxAmount", &T::max_amount),
  };
};
RIX_JSON_COMPILED_CODEC(project::MaskEffectContract);

}  // namespace rix::json
