#pragma once
// Zoom regions of the timeline and the spring that moves the screen during
// zooms.

#include <variant>

namespace rix::project {

// The zoom centre follows the recorded cursor.
struct ZoomAuto {
  bool operator==(const ZoomAuto&) const = default;
};

// A fixed zoom centre in normalised frame coordinates.
struct ZoomManual {
  float x = 0.0F;
  float y = 0.0F;

  bool operator==(const ZoomManual&) const = default;
};

using ZoomMode = std::variant<ZoomAuto, ZoomManual>;

enum class GlideDirection { None, Left, Right, Up, Down };

struct ZoomSegment {
  double start = 0.0;  // output seconds
  double end = 0.0;
  double amount = 0.0;
  ZoomMode mode;
  GlideDirection glide_direction = GlideDirection::None;
  double glide_speed = 0.5;
  bool instant_animation = false;
  double edge_snap_ratio = 0.25;

  bool operator==(const ZoomSegment&) const = default;
};

// The spring of the screen's movement during zooms.
struct ScreenMovementSpring {
  float stiffness = 200.0F;
  float damping = 40.0F;
  float mass = 2.25F;

  bool operator==(const ScreenMovementSpring&) const = default;
};

}  // namespace rix::project
