#pragma once
// The camera overlay of a project: visibility, placement, size, shape,
// corners, shadow and background treatment.

#include <optional>
#include <string_view>

#include "rix/project/border_shadow.h"
#include "rix/project/geometry.h"

namespace rix::project {

enum class CameraXPosition { Left, Center, Right };
enum class CameraYPosition { Top, Bottom };

// Corner or edge preset of the overlay.
struct CameraPosition {
  CameraXPosition x = CameraXPosition::Right;
  CameraYPosition y = CameraYPosition::Bottom;

  bool operator==(const CameraPosition&) const = default;
};

// Outline of the overlay: a square, or the source picture's own shape.
enum class CameraShape { Square, Source };

// Treatment of the background behind the person in the camera picture.
enum class BackgroundBlurMode { Off, Light, Heavy, Remove };

struct BackgroundBlurConfig {
  BackgroundBlurMode mode = BackgroundBlurMode::Off;

  bool operator==(const BackgroundBlurConfig&) const = default;
};

// The camera's own detailed shadow, present by default.
inline constexpr ShadowConfiguration kDefaultCameraShadow{33.9F, 44.2F, 10.5F};

struct Camera {
  bool hide = false;
  bool mirror = false;  // horizontally
  CameraPosition position;
  std::optional<XY64> manual_position;  // free placement
  float size = 30;
  std::optional<float> zoom_size = 60.0F;  // size while the screen is zoomed
  float rounding = 100;
  float shadow = 62.5F;
  std::optional<ShadowConfiguration> advanced_shadow = kDefaultCameraShadow;
  CameraShape shape = CameraShape::Square;
  CornerStyle rounding_type = CornerStyle::Squircle;
  float scale_during_zoom = 0.7F;
  BackgroundBlurConfig background_blur;

  bool operator==(const Camera&) const = default;
};

// Whether a key of the camera object is one of the older names "zoom_size",
// "advanced_shadow" or "rounding_type": a project file that holds one is
// rewritten when it loads.
bool is_legacy_camera_key(std::string_view key);

}  // namespace rix::project
