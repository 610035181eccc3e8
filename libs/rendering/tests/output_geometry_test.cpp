#include <gtest/gtest.h>

#include "rix/rendering/composite_uniforms.h"
#include "rix/rendering/output_geometry.h"
#include "rix/test_support/result.h"

using namespace rix::rendering;
namespace project = rix::project;

namespace {

RenderOptions screen(std::uint32_t w, std::uint32_t h) {
  RenderOptions o;
  o.screen_width = w;
  o.screen_height = h;
  return o;
}

project::ProjectConfiguration with(std::optional<project::AspectRatio> aspect, double padding = 0.0) {
  project::ProjectConfiguration p;
  p.aspect_ratio = aspect;
  p.background.padding = padding;
  return p;
}

}  // namespace

TEST(OutputGeometry, BaseSizes) {
  using project::AspectRatio;
  struct Case {
    std::uint32_t w, h;
    std::optional<AspectRatio> aspect;
    double padding;
    SizeU32 expected;
  };
  const Case cases[] = {
      {0, 0, AspectRatio::Wide, 0, {2, 2}},
      {0, 0, std::nullopt, 0, {0, 0}},
      {1920, 1080, AspectRatio::Wide, 0, {1920, 1080}},
      {1920, 1080, AspectRatio::Square, 0, {1920, 1920}},
      {1920, 1080, AspectRatio::Vertical, 0, {1920, 3414}},
      {1920, 1080, std::nullopt, 10, {2074, 1166}},
      {641, 480, std::nullopt, 0, {642, 480}},
  };
  for (const Case& c : cases) EXPECT_EQ(get_base_size(screen(c.w, c.h), with(c.aspect, c.padding)), c.expected) << c.w;
}

TEST(OutputGeometry, OutputSizeFitsTheResolutionBase) {
  EXPECT_EQ(get_output_size(screen(1920, 1200), with(std::nullopt), {1280, 720}), (SizeU32{1152, 720}));
  EXPECT_EQ(get_output_size(screen(641, 480), with(std::nullopt), {641, 480}), (SizeU32{644, 480}));
}

TEST(OutputGeometry, DisplayOffsetAndRects) {
  const auto p = with(project::AspectRatio::Wide, 10);
  const RenderOptions o = screen(1920, 1080);
  const SizeU32 out = get_output_size(o, p, {1920, 1080});
  const Vec2 off = get_display_offset(o, p, {1920, 1080});
  EXPECT_GT(off.y, 0.0);
  const DisplayRects r = get_display_rects(o, p, out, off);
  EXPECT_EQ(r.outer, r.content);
  EXPECT_NEAR(r.content.size.x / r.content.size.y, 16.0 / 9.0, 1e-9);
  // displayPosition (0, 0) moves the display by half the output, even off it.
  auto moved = p;
  moved.background.display_position = project::XY64{0, 0};
  const DisplayRects m = get_display_rects(o, moved, out, off);
  EXPECT_DOUBLE_EQ(m.content.position.x, r.content.position.x - out.width / 2.0);
  EXPECT_DOUBLE_EQ(m.content.position.y, r.content.position.y - out.height / 2.0);
  // A device frame: the content keeps the source aspect inside the bezel.
  auto framed = p;
  framed.background.frame = project::FrameConfiguration{project::FrameStyle::Macbook};
  const DisplayRects f = get_display_rects(o, framed, out, off);
  EXPECT_NEAR(f.content.size.x / f.content.size.y, 16.0 / 9.0, 1e-9);
  EXPECT_NEAR(f.outer.size.y, f.content.size.y * (1 + 0.028 + 0.108), 1e-9);
  EXPECT_NEAR(f.content.position.x - f.outer.position.x, 0.128 * f.content.size.y, 1e-9);
}

TEST(OutputGeometry, Notch) {
  project::ProjectConfiguration p;
  EXPECT_FALSE(notch_fractions(p));
  p.background.notch = project::NotchConfiguration{true};
  const auto f = notch_fractions(p);
  ASSERT_TRUE(f);
  EXPECT_DOUBLE_EQ(f->width, 0.12235449735449735);
  const Rect content{{100, 50}, {1000, 500}};
  const auto r = notch_rect(*f, {2000, 1000}, p, content, {});
  ASSERT_TRUE(r);
  EXPECT_NEAR(r->position.x, 100 + 0.4384920634920635 * 1000, 1e-9);
  EXPECT_NEAR(r->size.y, 0.032586558044806514 * 500, 1e-9);
  p.background.crop = project::Crop{{0, 500}, {2000, 500}};  // the notch is cropped away
  EXPECT_FALSE(notch_rect(*f, {2000, 1000}, p, content, {}));
  p.background.notch->width = 0.0;
  EXPECT_FALSE(notch_fractions(p));
}

TEST(OutputGeometry, RequestsThatMakeNoFramesAreRefused) {
  EXPECT_OK(check_output_request(30, {1920, 1080}, 1));
  EXPECT_THAT(check_output_request(0, {1920, 1080}, 10), IsErrorWithText("Invalid export frame rate"));
  EXPECT_THAT(check_output_request(121, {1920, 1080}, 10), IsErrorWithText("Invalid export frame rate"));
  EXPECT_THAT(check_output_request(30, {0, 0}, 10), IsErrorWithText("Invalid export resolution"));
  EXPECT_THAT(check_output_request(30, {1920, 0}, 10), IsErrorWithText("Invalid export resolution"));
  EXPECT_THAT(check_output_request(30, {1920, 1080}, 0), IsErrorWithText("No frames to estimate"));
  // A 0 x 0 source without a preset gives a 0 x 0 output: refused.
  const SizeU32 empty = get_output_size(screen(0, 0), with(std::nullopt), {1920, 1080});
  EXPECT_THAT(check_output_request(30, empty, 10), IsErrorOfKind(rix::ErrorKind::InvalidInput));
}

TEST(CompositeUniforms, GradeFromConfig) {
  project::ColorCorrection g;
  g.exposure = 2.0F;
  g.contrast = -0.5F;
  g.intensity = 0.5F;
  g.grain = 0.3F;
  const auto p = ColorGradeUniformParams::from_config(g, 1234, true);
  EXPECT_FLOAT_EQ(p.color_adjust_a[0], 0.75F);
  EXPECT_FLOAT_EQ(p.color_adjust_a[1], -0.25F);
  EXPECT_FLOAT_EQ(p.grain_params[0], 0.3F);
  EXPECT_FLOAT_EQ(p.grain_params[1], 34.0F);
  EXPECT_FLOAT_EQ(p.grain_params[2], 1.0F);
  EXPECT_FLOAT_EQ(p.grain_params[3], 1.0F);
  const auto neutral = ColorGradeUniformParams::from_config(project::ColorCorrection{}, 5, false);
  EXPECT_FLOAT_EQ(neutral.grain_params[2], 0.0F);
}
