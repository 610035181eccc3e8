#pragma once
// How the screen recording sits on its canvas: what fills the background,
// padding, corners, shadow, border, device frame and notch.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "rix/project/animated_gradient.h"
#include "rix/project/border_shadow.h"
#include "rix/project/color.h"
#include "rix/project/frame_chrome.h"
#include "rix/project/geometry.h"

namespace rix::project {

// The background sources, one record per variant of BackgroundSource.
struct WallpaperSource {
  std::optional<std::string> path;  // which wallpaper

  bool operator==(const WallpaperSource&) const = default;
};

struct ImageSource {
  std::optional<std::string> path;  // the image file

  bool operator==(const ImageSource&) const = default;
};

struct ColorSource {
  Rgb value{};
  std::uint8_t alpha = 255;

  bool operator==(const ColorSource&) const = default;
};

struct GradientSource {
  Rgb from{};
  Rgb to{};
  std::uint16_t angle = 90;
  std::optional<float> noise_intensity;
  std::optional<float> noise_scale;
  std::optional<bool> animated;
  std::optional<float> animation_speed;

  bool operator==(const GradientSource&) const = default;
};

struct AnimatedGradientSource {
  AnimatedGradientConfig config;

  bool operator==(const AnimatedGradientSource&) const = default;
};

// What fills the canvas behind the screen; tagged by "type" in the project file.
using BackgroundSource =
    std::variant<WallpaperSource, ImageSource, ColorSource, GradientSource, AnimatedGradientSource>;

// A notch cut-out drawn on the screen.
struct NotchConfiguration {
  bool enabled = false;
  std::optional<double> x;
  std::optional<double> width;
  std::optional<double> height;

  bool operator==(const NotchConfiguration&) const = default;
};

struct BackgroundConfiguration {
  BackgroundSource source = ColorSource{{255, 255, 255}, 255};
  double blur = 0;
  double padding = 0;  // percent of the source's larger side, see the renderer
  double rounding = 0;
  CornerStyle rounding_type = CornerStyle::Squircle;
  std::uint32_t inset = 0;
  std::optional<Crop> crop;              // absent keeps the whole frame
  std::optional<XY64> display_position;  // placement of the screen on the canvas
  float shadow = 73.6f;
  std::optional<ShadowConfiguration> advanced_shadow = ShadowConfiguration{};
  std::optional<BorderConfiguration> border;
  std::optional<FrameConfiguration> frame;
  std::optional<NotchConfiguration> notch;

  bool operator==(const BackgroundConfiguration&) const = default;
};

}  // namespace rix::project
