#pragma once
// The renderer's description of the background, made from the project's
// background source: floating-point colours and resolved file paths. An
// image or wallpaper that cannot be found falls back to plain white.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "rix/project/background.h"

namespace rix::rendering {

struct BackgroundColor {
  std::array<float, 4> rgba{};
  bool operator==(const BackgroundColor&) const = default;
};

struct BackgroundGradient {
  std::array<float, 4> start{};
  std::array<float, 4> end{};
  float angle = 0.0F;
  float noise_intensity = 0.0F;
  float noise_scale = 3.0F;
  bool operator==(const BackgroundGradient&) const = default;
};

struct BackgroundImage {
  std::string path;
  bool operator==(const BackgroundImage&) const = default;
};

struct BackgroundAnimatedGradient {
  project::AnimatedGradientConfig config;
  bool operator==(const BackgroundAnimatedGradient&) const = default;
};

using Background = std::variant<BackgroundColor, BackgroundGradient, BackgroundImage, BackgroundAnimatedGradient>;

// Never fails.
Background background_from(project::BackgroundSource source);

// Asset-URL forms turned into a file path ("asset://localhost/" -> "/",
// "asset://" removed, "localhost//" -> "/"); the path when an entry exists
// there, else none (also for an empty text).
std::optional<std::string> clean_background_path(std::string_view path);

}  // namespace rix::rendering
