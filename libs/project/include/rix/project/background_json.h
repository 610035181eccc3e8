#pragma once
// JSON form of the background record and its sources. The source is one
// object whose "type" key names the variant (written first); the gradient's
// optional keys are snake_case while the rest are camelCase. Every key of
// BackgroundConfiguration has a default; a missing `advancedShadow` reads as
// the default shadow, an explicit null as none.

#include "rix/json/json.h"
#include "rix/project/background.h"

namespace rix::json {

template <>
struct Describe<project::WallpaperSource> {
  using T = project::WallpaperSource;
  static constexpr std::string_view name = "Wallpaper";
  static constexpr auto fields = std::tuple{field("path", &T::path)};
};
RIX_JSON_COMPILED_CODEC(project::WallpaperSource);

template <>
struct Describe<project::ImageSource> {
  using T = project::ImageSource;
  static constexpr std::string_view name = "Image";
  static constexpr auto fields = std::tuple{field("path", &T::path)};
};
RIX_JSON_COMPILED_CODEC(project::ImageSource);

template <>
struct Describe<project::ColorSource> {
  using T = project::ColorSource;
  static constexpr std::string_view name = "Color";
  static constexpr auto fields = std::tuple{field("value", &T::value), field("alpha", &T::alpha).or_default()};
};
RIX_JSON_COMPILED_CODEC(project::ColorSource);

template <>
struct Describe<project::GradientSource> {
  using T = project::GradientSource;
  static constexpr std::string_view name = "Gradient";
  static constexpr auto fields = std::tuple{
      field("from", &T::from),
      field("to", &T::to),
      field("angle", &T::angle).or_default(),
      field("noise_intensity", &T::noise_intensity).or_default(),
      field("noise_scale", &T::noise_scale).or_default(),
      field("animated", &T::animated).or_default(),
      field("animation_speed", &T::animation_speed).or_default(),
  };
};
RIX_JSON_COMPILED_CODEC(project::GradientSource);

template <>
struct Describe<project::AnimatedGradientSource> {
  using T = project::AnimatedGradientSource;
  static constexpr std::string_view name = "AnimatedGradient";
  static constexpr auto fields = std::tuple{field("config", &T::config)};
};
RIX_JSON_COMPILED_CODEC(project::AnimatedGradientSource);

template <>
struct Describe<project::BackgroundSource> {
  static constexpr std::string_view name = "BackgroundSource";
  static constexpr Tagging tagging = Tagging::Internal;
  static constexpr std::string_view tag = "type";
  static constexpr std::array<std::string_view, 5> names = {"wallpaper", "image", "color", "gradient",
                                                            "animatedGradient"};
};
RIX_JSON_COMPILED_CODEC(project::BackgroundSource);

template <>
struct Describe<project::NotchConfiguration> {
  using T = project::NotchConfiguration;
  static constexpr std::string_view name = "NotchConfiguration";
  static constexpr auto fields = std::tuple{
      field("enabled", &T::enabled).or_default(),
      field("x", &T::x).or_default(),
      field("width", &T::width).or_default(),
      field("height", &T::height).or_default(),
  };
};
RIX_JSON_COMPILED_CODEC(project::NotchConfiguration);

template <>
struct Describe<project::BackgroundConfiguration> {
  using T = project::BackgroundConfiguration;
  static constexpr std::string_view name = "BackgroundConfiguration";
  static constexpr auto fields = std::tuple{
      field("source", &T::source).or_default(),
      field("blur", &T::blur).or_default(),
      field("padding", &T::padding).or_default(),
      field("rounding", &T::rounding).or_default(),
      field("roundingType", &T::rounding_type).or_default(),
      field("inset", &T::inset).or_default(),
      field("crop", &T::crop).or_default(),
      field("displayPosition", &T::display_position).or_default(),
      field("shadow", &T::shadow).or_default(),
      field("advancedShadow", &T::advanced_shadow).or_default(),
      field("border", &T::border).or_default(),
      field("frame", &T::frame).or_default(),
      field("notch", &T::notch).or_default(),
  };
};
RIX_JSON_COMPILED_CODEC(project::BackgroundConfiguration);

}  // namespace rix::json

namespace rix::project {

// The position (0 to 6) of a key of the gradient source in its declared
// order, or none for a key that is skipped. Exact and case-sensitive.
inline std::optional<std::size_t> gradient_source_key(std::string_view key) {
  const int index = json::detail::find_field<GradientSource>(key);
  if (index < 0) return std::nullopt;
  return static_cast<std::size_t>(index);
}

}  // namespace rix::project
