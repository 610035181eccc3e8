#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "rix/rendering/camera3d.h"

using namespace rix::rendering;
using rix::project::Camera3DBlurMode;
using rix::project::Camera3DKeyframe;
using rix::project::Camera3DSegment;

namespace {

constexpr double kAspect = 16.0 / 9.0;

double rad(double deg) { return deg * std::numbers::pi / 180.0; }

// The forward homography, from the inverse.
std::array<std::array<double, 3>, 3> forward(const Camera3DHomography& h) {
  const auto& m = h.inverse;
  std::array<std::array<double, 3>, 3> a{};
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) a[i][j] = m[i][j];
  }
  const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                     a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                     a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  std::array<std::array<double, 3>, 3> f{};
  f[0][0] = (a[1][1] * a[2][2] - a[1][2] * a[2][1]) / det;
  f[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) / det;
  f[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) / det;
  f[1][0] = (a[1][2] * a[2][0] - a[1][0] * a[2][2]) / det;
  f[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / det;
  f[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) / det;
  f[2][0] = (a[1][0] * a[2][1] - a[1][1] * a[2][0]) / det;
  f[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) / det;
  f[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / det;
  return f;
}

Camera3DPose flat(double fov = 60.0, double aspect = kAspect) {
  Camera3DPose p;
  p.fov = fov;
  p.distance = camera3d_rest_distance(fov, aspect);
  return p;
}

}  // namespace

TEST(Camera3DHomographyTest, FlatPose) {
  const auto h = camera3d_inverse_homography(flat(), std::nullopt, kAspect);
  ASSERT_TRUE(h);
  const double d0 = camera3d_rest_distance(60.0, kAspect);
  EXPECT_NEAR(d0, (9.0 / 16.0) / std::tan(rad(30.0)), 1e-12);
  EXPECT_NEAR(h->inverse[0][0], 1.02640, 1e-5);
  EXPECT_NEAR(h->inverse[1][1], 0.57735, 1e-5);
  EXPECT_NEAR(h->inverse[2][2], 1.0 / d0, 1e-6);
  EXPECT_EQ(h->inverse[0][1], 0.0F);
  EXPECT_EQ(h->inverse[1][0], 0.0F);
  EXPECT_EQ(h->half_extent_x, 1.0F);
  EXPECT_NEAR(h->half_extent_y, 9.0 / 16.0, 1e-7);
}

TEST(Camera3DHomographyTest, RotationsPutTheirColumns) {
  const double c = 1.0 / std::tan(rad(30.0));
  const double d0 = camera3d_rest_distance(60.0, kAspect);
  struct Case {
    double Camera3DPose::*angle;
    std::size_t column;
    std::array<double, 3> expected;
  };
  const Case cases[] = {
      {&Camera3DPose::tilt_x, 1, {0, c * std::cos(rad(10)), -std::sin(rad(10))}},
      {&Camera3DPose::rotate_x, 1, {0, c * std::cos(rad(10)), -std::sin(rad(10))}},
      {&Camera3DPose::tilt_y, 0, {c / kAspect * std::cos(rad(10)), 0, std::sin(rad(10))}},
      {&Camera3DPose::roll, 0, {c / kAspect * std::cos(rad(10)), c * std::sin(rad(10)), 0}},
  };
  for (const Case& k : cases) {
    Camera3DPose p = flat();
    p.*k.angle = 10.0;
    const auto h = camera3d_inverse_homography(p, std::nullopt, kAspect);
    ASSERT_TRUE(h);
    const auto f = forward(*h);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(f[i][k.column], k.expected[i], 2e-5) << i;
    EXPECT_NEAR(f[2][2], d0, 1e-4);
  }
}

TEST(Camera3DHomographyTest, ClampsAndLens) {
  struct Case {
    double fov_a, fov_b;
  };
  for (const Case c : {Case{0, 1}, Case{200, 179}}) {
    EXPECT_EQ(camera3d_inverse_homography(flat(c.fov_a), std::nullopt, kAspect)->inverse, camera3d_inverse_homography(
                                                                                              [&] {
                                                                                                Camera3DPose p =
                                                                                                    flat(c.fov_a);
                                                                                                p.fov = c.fov_b;
                                                                                                return p;
                                                                                              }(),
                                                                                              std::nullopt, kAspect)
                                                                                              ->inverse);
  }
  Camera3DPose zero = flat();
  zero.distance = 0.0;
  Camera3DPose min = flat();
  min.distance = 0.05;
  EXPECT_EQ(camera3d_inverse_homography(zero, std::nullopt, kAspect)->inverse,
            camera3d_inverse_homography(min, std::nullopt, kAspect)->inverse);
  for (double bad : {0.0, -2.0, std::nan("")}) {
    EXPECT_EQ(camera3d_inverse_homography(flat(60, 1.0), std::nullopt, bad)->inverse,
              camera3d_inverse_homography(flat(60, 1.0), std::nullopt, 1.0)->inverse);
  }
  const auto plain = camera3d_inverse_homography(flat(), std::nullopt, kAspect);
  EXPECT_EQ(camera3d_inverse_homography(flat(), Camera3DLens{0.3, 0.3, 1.001}, kAspect)->inverse, plain->inverse);
  const auto lens = camera3d_inverse_homography(flat(), Camera3DLens{0.5, 0.5, 2.0}, kAspect);
  const auto f0 = forward(*plain);
  const auto f1 = forward(*lens);
  for (std::size_t i = 0; i < 2; ++i) {
    for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR(f1[i][j], 2.0 * f0[i][j], 1e-4);
  }
  for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR(f1[2][j], f0[2][j], 1e-4);
}

TEST(Camera3DShot, TransitionsAndActivity) {
  Camera3DSegment s;
  s.start = 2.0;
  s.end = 6.0;
  s.properties.tilt_x = 20.0;
  s.properties.fov = 60.0;
  s.transition_in = 1.0;
  s.transition_out = 1.0;
  const std::vector<Camera3DSegment> shots{s};
  const auto first = interpolate_camera3d(shots, 2.0, kAspect);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->active);
  EXPECT_EQ(first->progress, 0.0);
  EXPECT_NEAR(first->distance, camera3d_rest_distance(60.0, kAspect), 1e-12);
  const auto full = interpolate_camera3d(shots, 4.0, kAspect);
  EXPECT_TRUE(full->active);
  EXPECT_DOUBLE_EQ(full->tilt_x, 20.0);
  EXPECT_DOUBLE_EQ(full->distance, 2.0);
  EXPECT_FALSE(interpolate_camera3d(shots, 6.5, kAspect));
  // Shorter than its transitions: the full pose only at the middle.
  Camera3DSegment shortest = s;
  shortest.end = 3.0;
  const std::vector<Camera3DSegment> brief{shortest};
  EXPECT_DOUBLE_EQ(interpolate_camera3d(brief, 2.5, kAspect)->progress, 1.0);
  EXPECT_LT(interpolate_camera3d(brief, 2.4, kAspect)->progress, 1.0);
  // A disabled shot is skipped.
  Camera3DSegment off = s;
  off.enabled = false;
  EXPECT_FALSE(interpolate_camera3d(std::vector<Camera3DSegment>{off}, 4.0, kAspect));
}

TEST(Camera3DShot, BlurCapsAndStyles) {
  struct Case {
    Camera3DBlurMode mode;
    double strength;
    bool bokeh;
    double capped;
    std::uint32_t style;
  };
  for (const Case c :
       {Case{Camera3DBlurMode::Radial, 0.4, false, 0.4, 2}, Case{Camera3DBlurMode::Radial, 100, false, 60, 0},
        Case{Camera3DBlurMode::TiltShift, 100, true, 20, 1}, Case{Camera3DBlurMode::None, 30, false, 30, 2},
        Case{Camera3DBlurMode::Directional, -5, false, 0, 2}}) {
    Camera3DSegment s;
    s.start = 0;
    s.end = 4;
    s.blur.mode = c.mode;
    s.blur.strength = c.strength;
    s.blur.bokeh = c.bokeh;
    s.blur.angle = 90.0;
    const auto r = interpolate_camera3d(std::vector<Camera3DSegment>{s}, 2.0, kAspect);
    ASSERT_TRUE(r);
    EXPECT_DOUBLE_EQ(r->blur_strength, c.capped);
    EXPECT_EQ(r->blur_style, c.style);
    EXPECT_NEAR(r->blur_angle, std::numbers::pi / 2, 1e-12);
  }
}

TEST(Camera3DShot, KeyframesOutOfOrderAndSingle) {
  Camera3DSegment s;
  s.start = 0;
  s.end = 10;
  s.tracks.roll = {Camera3DKeyframe{4, 40, {}, {}}, Camera3DKeyframe{0, 0, {}, {}}};
  s.tracks.pan_x = {Camera3DKeyframe{3, 0.25, {}, {}}};
  const std::vector<Camera3DSegment> shots{s};
  EXPECT_DOUBLE_EQ(interpolate_camera3d(shots, 0.0, 1.0)->roll, 0.0);
  EXPECT_DOUBLE_EQ(interpolate_camera3d(shots, 2.0, 1.0)->roll, 20.0);  // symmetric default ease
  EXPECT_DOUBLE_EQ(interpolate_camera3d(shots, 8.0, 1.0)->roll, 40.0);
  for (double t : {0.0, 3.0, 9.0}) EXPECT_DOUBLE_EQ(interpolate_camera3d(shots, t, 1.0)->pan_x, 0.25);
}
