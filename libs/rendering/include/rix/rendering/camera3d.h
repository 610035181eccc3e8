#pragma once
// The 3D camera shot at an output time (its keyframe tracks and eased
// transitions folded into one pose and focus blur), and the inverse planar
// homography the 3D camera layer maps each output pixel back onto the
// content texture with. Keyframes are sampled by the project model's
// sample_track (a keyframe whose time is not a number sorts last).

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "rix/project/camera3d.h"

namespace rix::rendering {

struct InterpolatedCamera3D {
  bool active = false;
  double tilt_x = 0.0, tilt_y = 0.0, roll = 0.0, rotate_x = 0.0, rotate_y = 0.0;  // degrees, scaled by progress
  double fov = 45.0;                                                              // as sampled
  double distance = 0.0;
  double pan_x = 0.0, pan_y = 0.0;
  double blur_strength = 0.0;  // pixels, capped
  double blur_falloff = 0.0;
  double focus_x = 0.0, focus_y = 0.0, focus_size = 0.0;
  double blur_angle = 0.0;  // radians
  double blur_dir_position = 0.0;
  project::Camera3DBlurMode blur_mode = project::Camera3DBlurMode::None;
  std::uint32_t blur_style = 2;  // 0 two-pass Gaussian, 1 bokeh, 2 none
  double progress = 0.0;
};

// The first enabled shot with start <= t <= end, evaluated at t; none when
// no shot covers t. `aspect` = output width / max(height, 1).
std::optional<InterpolatedCamera3D> interpolate_camera3d(const std::vector<project::Camera3DSegment>& segments,
                                                         double t, double aspect);

struct Camera3DPose {
  double tilt_x = 0.0, tilt_y = 0.0, roll = 0.0, rotate_x = 0.0, rotate_y = 0.0;
  double fov = 45.0;
  double distance = 1.0;
  double pan_x = 0.0, pan_y = 0.0;
};

// The 2D zoom handed to the 3D camera: focus point (0..1, y down) and amount.
struct Camera3DLens {
  double focus_x = 0.5;
  double focus_y = 0.5;
  double zoom = 1.0;
};

struct Camera3DHomography {
  float half_extent_x = 1.0F;
  float half_extent_y = 1.0F;
  std::array<std::array<float, 3>, 3> inverse{};  // rows
};

// None when the forward homography cannot be inverted.
std::optional<Camera3DHomography> camera3d_inverse_homography(const Camera3DPose& pose,
                                                              const std::optional<Camera3DLens>& lens, double aspect);

// The distance at which the content plane exactly fills the frame.
double camera3d_rest_distance(double fov, double aspect);

}  // namespace rix::rendering
