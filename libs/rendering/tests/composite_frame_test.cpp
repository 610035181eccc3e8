#include "rix/rendering/composite_frame.h"

#include <functional>
#include <string>

#include "card_fixture.h"

namespace rix::rendering {
namespace {

using testing::CardTest;
using testing::plain_card;

struct GoldenCase {
  std::string name;
  std::function<void(CompositeVideoFrameUniforms&)> set;
};

void set4(float (&dst)[4], float a, float b, float c, float d) {
  dst[0] = a;
  dst[1] = b;
  dst[2] = c;
  dst[3] = d;
}

const std::vector<GoldenCase>& golden_cases() {
  static const std::vector<GoldenCase> cases = {
      {"card_plain", [](auto&) {}},
      {"card_rounded_circular", [](auto& u) { u.rounding_px = 30; }},
      {"card_rounded_superellipse",
       [](auto& u) {
         u.rounding_px = 30;
         u.rounding_type = 1;
       }},
      {"card_corner_radii",
       [](auto& u) {
         u.rounding_px = 30;
         set4(u.corner_radii, 0, 0, 1, 1);
       }},
      {"card_shadow",
       [](auto& u) {
         u.rounding_px = 12;
         u.shadow = 80;
         u.shadow_size = 20;
         u.shadow_opacity = 70;
         u.shadow_blur = 40;
       }},
      {"card_border",
       [](auto& u) {
         u.rounding_px = 12;
         u.border_enabled = 1;
         u.border_width = 5;
         set4(u.border_color, 1.0F, 0.8F, 0.1F, 0.9F);
       }},
      {"card_mirror", [](auto& u) { u.mirror_x = 1; }},
      {"card_crop", [](auto& u) { set4(u.crop_bounds, 20, 10, 100, 60); }},
      {"card_blur_directional",
       [](auto& u) {
         u.motion_blur_params[0] = 1;
         u.motion_blur_params[1] = 1;
         u.motion_blur_vector[0] = 0.08F;
         u.motion_blur_vector[1] = 0.02F;
       }},
      {"card_blur_radial",
       [](auto& u) {
         u.motion_blur_params[0] = 2;
         u.motion_blur_params[1] = 1;
         u.motion_blur_params[2] = 0.6F;
         u.motion_blur_zoom_center[0] = 0.3F;
         u.motion_blur_zoom_center[1] = 0.6F;
       }},
      {"card_grade_grain",
       [](auto& u) {
         project::ColorCorrection grade;
         grade.intensity = 1;
         grade.exposure = 0.3F;
         grade.contrast = 0.2F;
         grade.saturation = -0.4F;
         grade.temperature = 0.5F;
         grade.fade = 0.3F;
         grade.vignette = 0.8F;
         grade.grain = 0.6F;
         u.set_grade(ColorGradeUniformParams::from_config(grade, 42, true));
       }},
  };
  return cases;
}

TEST_F(CardTest, GoldenImages) {
  for (const auto& c : golden_cases()) {
    SCOPED_TRACE(c.name);
    auto u = plain_card(320, 180, frame_w, frame_h);
    c.set(u);
    EXPECT_TRUE(rix::testing::matches_golden(draw(u), RIX_TEST_DATA_DIR "/" + c.name + ".png"));
  }
}

TEST_F(CardTest, GoldenFullHdCard) {
  auto u = plain_card(1920, 1080, frame_w, frame_h);
  u.rounding_px = 60;
  u.rounding_type = 1;
  u.shadow = 100;
  u.shadow_size = 15;
  u.shadow_opacity = 60;
  u.shadow_blur = 50;
  u.border_enabled = 1;
  u.border_width = 6;
  set4(u.border_color, 1, 1, 1, 0.7F);
  EXPECT_TRUE(rix::testing::matches_golden(draw(u, 1920, 1080), RIX_TEST_DATA_DIR "/card_1080p.png"));
}

const std::uint8_t* px(const rix::testing::RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  return reinterpret_cast<const std::uint8_t*>(image.at(x, y));
}

TEST_F(CardTest, SquareTopCornersWithPerCornerRadii) {
  auto u = plain_card(320, 180, frame_w, frame_h);
  u.rounding_px = 30;
  set4(u.corner_radii, 0, 0, 1, 1);
  const auto image = draw(u, 320, 180, {0, 0, 0, 1});
  // top-left corner pixel of the card shows the frame (the white marker),
  // the bottom-left corner pixel the cleared black.
  EXPECT_GT(px(image, 49, 28)[0], 200);
  EXPECT_LT(px(image, 49, 152)[0], 10);
}

TEST_F(CardTest, SuperellipseCornersAreSquarerThanCircular) {
  auto u = plain_card(320, 180, frame_w, frame_h);
  u.rounding_px = 30;
  const auto circular = draw(u, 320, 180, {0, 0, 0, 1});
  u.rounding_type = 1;
  const auto squarer = draw(u, 320, 180, {0, 0, 0, 1});
  // On the corner's diagonal, a little inside the circular arc's reach.
  int covered_circular = 0;
  int covered_squarer = 0;
  for (std::uint32_t i = 0; i < 14; ++i) {
    covered_circular += px(circular, 48 + i, 27 + i)[0] > 100;
    covered_squarer += px(squarer, 48 + i, 27 + i)[0] > 100;
  }
  EXPECT_GT(covered_squarer, covered_circular);
}

TEST_F(CardTest, NeutralBlursEqualTheSharpCard) {
  auto u = plain_card(320, 180, frame_w, frame_h);
  u.rounding_px = 10;
  const auto sharp = draw(u);
  auto directional = u;
  directional.motion_blur_params[0] = 1;
  directional.motion_blur_params[1] = 1;
  EXPECT_TRUE(rix::testing::images_match(draw(directional), sharp, 0, "zero_vector_blur"));
  auto radial = u;
  radial.motion_blur_params[0] = 2;
  radial.motion_blur_params[1] = 1;
  radial.motion_blur_params[2] = 0;
  EXPECT_TRUE(rix::testing::images_match(draw(radial), sharp, 0, "zero_amount_blur"));
}

TEST_F(CardTest, CropNeverSamplesOutsideTheCrop) {
  // The crop starts just right of the white marker: no white reaches the card.
  auto u = plain_card(320, 180, frame_w, frame_h);
  set4(u.crop_bounds, 40, 22.5F, 160, 90);
  const auto image = draw(u, 320, 180, {0, 0, 0, 1});
  for (std::uint32_t y = 27; y < 153; ++y) {
    for (std::uint32_t x = 48; x < 272; ++x) {
      const auto* p = px(image, x, y);
      ASSERT_FALSE(p[0] > 250 && p[1] > 250 && p[2] > 250) << x << "," << y;
    }
  }
}

TEST(ColorGradeParams, GrainSeedRepeatsEvery600Frames) {
  project::ColorCorrection grade;
  grade.grain = 0.5F;
  EXPECT_EQ(ColorGradeUniformParams::from_config(grade, 600, false).grain_params[1],
            ColorGradeUniformParams::from_config(grade, 0, false).grain_params[1]);
}

}  // namespace
}  // namespace rix::rendering
