#pragma once
// 3D camera shots of the timeline: a perspective camera with a focus blur,
// each of its sixteen values either fixed or animated by keyframes, and how
// the renderer samples them at a time.

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "rix/project/easing.h"

namespace rix::project {

// The static pose of a shot.
struct Camera3DProperties {
  double tilt_x = 0.0;
  double tilt_y = 0.0;
  double roll = 0.0;
  double rotate_x = 0.0;
  double rotate_y = 0.0;
  double fov = 45.0;  // degrees
  double zoom = 2.0;
  double pan_x = 0.0;
  double pan_y = 0.0;

  bool operator==(const Camera3DProperties&) const = default;
};

enum class Camera3DBlurMode { None, Radial, Directional, TiltShift };

// The static focus blur of a shot.
struct Camera3DBlur {
  Camera3DBlurMode mode = Camera3DBlurMode::None;
  double strength = 0.0;
  double falloff = 0.0;
  double focus_x = 0.37;
  double focus_y = 0.5;
  double focus_size = 0.5;
  double angle = 0.0;  // degrees, for directional and tilt-shift blurs
  double dir_position = 0.5;
  bool bokeh = false;

  bool operator==(const Camera3DBlur&) const = default;
};

struct Camera3DKeyframe {
  double time = 0.0;  // seconds from the shot's start
  double value = 0.0;
  std::optional<BezierPoint> out_easing;  // first handle towards the next keyframe
  std::optional<BezierPoint> in_easing;   // second handle from the previous keyframe

  bool operator==(const Camera3DKeyframe&) const = default;
};

// The sixteen animatable values, in the order of their tracks.
enum class Camera3DChannel : unsigned char {
  TiltX,
  TiltY,
  Roll,
  RotateX,
  RotateY,
  Fov,
  Zoom,
  PanX,
  PanY,
  BlurStrength,
  BlurFalloff,
  BlurFocusSize,
  BlurFocusX,
  BlurFocusY,
  BlurAngle,
  BlurDirPosition,
};
inline constexpr std::size_t kCamera3DChannelCount = 16;

using Camera3DTrack = std::vector<Camera3DKeyframe>;

struct Camera3DTracks {
  Camera3DTrack tilt_x;
  Camera3DTrack tilt_y;
  Camera3DTrack roll;
  Camera3DTrack rotate_x;
  Camera3DTrack rotate_y;
  Camera3DTrack fov;
  Camera3DTrack zoom;
  Camera3DTrack pan_x;
  Camera3DTrack pan_y;
  Camera3DTrack blur_strength;
  Camera3DTrack blur_falloff;
  Camera3DTrack blur_focus_size;
  Camera3DTrack blur_focus_x;
  Camera3DTrack blur_focus_y;
  Camera3DTrack blur_angle;
  Camera3DTrack blur_dir_position;

  const Camera3DTrack& track(Camera3DChannel channel) const;
  Camera3DTrack& track(Camera3DChannel channel);

  bool operator==(const Camera3DTracks&) const = default;
};

// The value of a track at a shot-local time: `base` while the track is empty;
// otherwise the keyframes in time order (stable), held before the first and
// after the last, eased between neighbours by the Bézier of the left
// keyframe's out handle and the right one's in handle (default handles
// (0.65, 0) and (0.35, 1)). Keyframes at one time count 1e-6 s apart.
double sample_track(const Camera3DTrack& track, double base, double tau);

struct Camera3DSegment {
  double start = 0.0;  // output seconds
  double end = 0.0;
  bool enabled = true;
  Camera3DProperties properties;
  Camera3DBlur blur;
  Camera3DTracks tracks;
  double transition_in = 0.0;   // seconds of easing in from the neutral camera
  double transition_out = 0.0;  // seconds of easing back before the end

  // The static value of a channel (from `properties` or `blur`).
  double base_value(Camera3DChannel channel) const;
  // A channel at shot-local time tau.
  double value_at(Camera3DChannel channel, double tau) const;
  // Every pose value, and every blur value (the mode and bokeh as stored), at tau.
  Camera3DProperties pose_at(double tau) const;
  Camera3DBlur blur_at(double tau) const;

  bool operator==(const Camera3DSegment&) const = default;
};

// The shot in effect at an output time and how strongly its move applies.
struct Camera3DActivity {
  const Camera3DSegment* segment = nullptr;
  double local_time = 0.0;  // t - start
  double weight = 1.0;      // 0..1: eased in after start and out before end
};

// The first enabled shot in list order with start <= t <= end, or none.
std::optional<Camera3DActivity> camera3d_at(const std::vector<Camera3DSegment>& segments, double t);

}  // namespace rix::project
