#include "rix/rendering/camera3d.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace rix::rendering {

namespace {

using Mat3 = std::array<std::array<double, 3>, 3>;

double sane_aspect(double a) { return std::isfinite(a) && a > 0.0 ? a : 1.0; }

double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

double half_fov_tan(double fov) { return std::tan(radians(std::clamp(fov, 1.0, 179.0)) / 2.0); }

Mat3 mul(const Mat3& a, const Mat3& b) {
  Mat3 m{};
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) {
      for (std::size_t k = 0; k < 3; ++k) m[i][j] += a[i][k] * b[k][j];
    }
  }
  return m;
}

Mat3 rx(double deg) {
  const double c = std::cos(radians(deg));
  const double s = std::sin(radians(deg));
  return {{{1, 0, 0}, {0, c, -s}, {0, s, c}}};
}
Mat3 ry(double deg) {
  const double c = std::cos(radians(deg));
  const double s = std::sin(radians(deg));
  return {{{c, 0, s}, {0, 1, 0}, {-s, 0, c}}};
}
Mat3 rz(double deg) {
  const double c = std::cos(radians(deg));
  const double s = std::sin(radians(deg));
  return {{{c, -s, 0}, {s, c, 0}, {0, 0, 1}}};
}

}  // namespace

double camera3d_rest_distance(double fov, double aspect) {
  const double a = sane_aspect(aspect);
  const double fit = a >= 1.0 ? 1.0 / a : 1.0;
  return fit / half_fov_tan(fov);
}

std::optional<InterpolatedCamera3D> interpolate_camera3d(const std::vector<project::Camera3DSegment>& segments,
                                                         double t, double aspect) {
  using project::Camera3DChannel;
  const std::optional<project::Camera3DActivity> activity = project::camera3d_at(segments, t);
  if (!activity) return std::nullopt;
  const project::Camera3DSegment* shot = activity->segment;
  const double tau = activity->local_time;
  const auto value = [&](Camera3DChannel c) { return shot->value_at(c, tau); };
  // The eased transitions in and out, multiplied.
  const double v = activity->weight;
  const double f = std::clamp(v, 0.0, 1.0);

  InterpolatedCamera3D r;
  r.progress = f;
  const double d0 = camera3d_rest_distance(value(Camera3DChannel::Fov), aspect);
  r.fov = value(Camera3DChannel::Fov);
  r.distance = d0 + (std::clamp(value(Camera3DChannel::Zoom), 0.05, 100.0) - d0) * f;
  r.tilt_x = value(Camera3DChannel::TiltX) * f;
  r.tilt_y = value(Camera3DChannel::TiltY) * f;
  r.roll = value(Camera3DChannel::Roll) * f;
  r.rotate_x = value(Camera3DChannel::RotateX) * f;
  r.rotate_y = value(Camera3DChannel::RotateY) * f;
  r.pan_x = value(Camera3DChannel::PanX) * f;
  r.pan_y = value(Camera3DChannel::PanY) * f;
  r.active = std::fabs(r.tilt_x) >= 0.001 || std::fabs(r.tilt_y) >= 0.001 || std::fabs(r.roll) >= 0.001 ||
             std::fabs(r.rotate_x) >= 0.001 || std::fabs(r.rotate_y) >= 0.001 || std::fabs(r.pan_x) >= 0.0001 ||
             std::fabs(r.pan_y) >= 0.0001 || std::fabs(r.distance - d0) >= 0.0001;
  const bool bokeh = shot->blur.bokeh;
  r.blur_strength = std::min(std::max(value(Camera3DChannel::BlurStrength), 0.0) * v, bokeh ? 20.0 : 60.0);
  r.blur_mode = shot->blur.mode;
  r.blur_style = r.blur_mode == project::Camera3DBlurMode::None || r.blur_strength < 0.5 ? 2U : (bokeh ? 1U : 0U);
  r.blur_falloff = value(Camera3DChannel::BlurFalloff);
  r.focus_x = value(Camera3DChannel::BlurFocusX);
  r.focus_y = value(Camera3DChannel::BlurFocusY);
  r.focus_size = value(Camera3DChannel::BlurFocusSize);
  r.blur_angle = radians(value(Camera3DChannel::BlurAngle));
  r.blur_dir_position = value(Camera3DChannel::BlurDirPosition);
  return r;
}

std::optional<Camera3DHomography> camera3d_inverse_homography(const Camera3DPose& pose,
                                                              const std::optional<Camera3DLens>& lens, double aspect) {
  const double a = sane_aspect(aspect);
  const double hx = a >= 1.0 ? 1.0 : a;
  const double hy = a >= 1.0 ? 1.0 / a : 1.0;
  const double c = 1.0 / half_fov_tan(pose.fov);
  const Mat3 k{{{c / a, 0, 0}, {0, c, 0}, {0, 0, 1}}};
  const double d = std::clamp(pose.distance, 0.05, 100.0);
  const Mat3 r =
      mul(mul(mul(mul(ry(-pose.tilt_y), rx(-pose.tilt_x)), rz(pose.roll)), ry(-pose.rotate_y)), rx(-pose.rotate_x));
  const Mat3 cols{{{r[0][0], r[0][1], pose.pan_x}, {r[1][0], r[1][1], pose.pan_y}, {r[2][0], r[2][1], d}}};
  Mat3 h = mul(k, cols);
  if (lens && std::isfinite(lens->zoom) && lens->zoom > 1.001) {
    const double px = (2.0 * lens->focus_x - 1.0) * hx;
    const double py = (1.0 - 2.0 * lens->focus_y) * hy;
    const double cx = r[0][0] * px + r[0][1] * py + pose.pan_x;
    const double cy = r[1][0] * px + r[1][1] * py + pose.pan_y;
    const double cz = r[2][0] * px + r[2][1] * py + d;
    if (cz > 0.000001) {
      const double xp = k[0][0] * cx / cz;
      const double yp = k[1][1] * cy / cz;
      const double z = lens->zoom;
      const double shift = z - 1.0 / z;
      const Mat3 lens_m{{{z, 0, -shift * xp}, {0, z, -shift * yp}, {0, 0, 1}}};
      h = mul(lens_m, h);
    }
  }
  const double det = h[0][0] * (h[1][1] * h[2][2] - h[1][2] * h[2][1]) -
                     h[0][1] * (h[1][0] * h[2][2] - h[1][2] * h[2][0]) +
                     h[0][2] * (h[1][0] * h[2][1] - h[1][1] * h[2][0]);
  if (!std::isfinite(det) || std::fabs(det) < 1e-12) return std::nullopt;
  Camera3DHomography out;
  out.half_extent_x = static_cast<float>(hx);
  out.half_extent_y = static_cast<float>(hy);
  const Mat3 inv{{{(h[1][1] * h[2][2] - h[1][2] * h[2][1]) / det, (h[0][2] * h[2][1] - h[0][1] * h[2][2]) / det,
                   (h[0][1] * h[1][2] - h[0][2] * h[1][1]) / det},
                  {(h[1][2] * h[2][0] - h[1][0] * h[2][2]) / det, (h[0][0] * h[2][2] - h[0][2] * h[2][0]) / det,
                   (h[0][2] * h[1][0] - h[0][0] * h[1][2]) / det},
                  {(h[1][0] * h[2][1] - h[1][1] * h[2][0]) / det, (h[0][1] * h[2][0] - h[0][0] * h[2][1]) / det,
                   (h[0][0] * h[1][1] - h[0][1] * h[1][0]) / det}}};
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) out.inverse[i][j] = static_cast<float>(inv[i][j]);
  }
  return out;
}

}  // namespace rix::rendering
