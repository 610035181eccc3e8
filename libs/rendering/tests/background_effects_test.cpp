#include "rix/rendering/background_effects.h"

#include "gpu_fixture.h"
#include "rix/rendering/background_layer.h"

namespace rix::rendering {
namespace {

struct EffectsTest : gpu::testing::GpuTest {
  std::unique_ptr<BackgroundLayer> background;
  std::unique_ptr<BlurLayer> blur;
  std::unique_ptr<ColorGradePass> grade;
  BackgroundTextureCache cache{8};

  void SetUp() override {
    GpuTest::SetUp();
    ASSERT_OK_AND_ASSIGN(background, BackgroundLayer::create(*device));
    ASSERT_OK_AND_ASSIGN(blur, BlurLayer::create(*device));
    ASSERT_OK_AND_ASSIGN(grade, ColorGradePass::create(*device));
  }

  std::shared_ptr<gpu::Texture> target(std::uint32_t w, std::uint32_t h) {
    auto t = device->create_texture({"target",
                                     {w, h},
                                     gpu::TextureFormat::Rgba8Unorm,
                                     gpu::texture_usage::RenderAttachment | gpu::texture_usage::TextureBinding |
                                         gpu::texture_usage::CopySrc | gpu::texture_usage::CopyDst});
    EXPECT_TRUE(t.has_value());
    return t ? *t : nullptr;
  }

  // A striped gradient background: hard edges show the blur.
  static BackgroundGradient stripes() { return {{0.9F, 0.9F, 0.2F, 1}, {0.1F, 0.2F, 0.8F, 1}, 90, 100, 100}; }

  // Background into A, then optionally blur (A -> B -> A) and grade (A -> B).
  rix::testing::RgbaImage run(std::uint32_t w, std::uint32_t h, double blur_amount,
                              const ColorGradeUniformParams* screen_grade) {
    auto a = target(w, h);
    auto b = target(w, h);
    EXPECT_OK(background->prepare(*device, stripes(), {{w, h}, 0, 30}, cache));
    auto encoder = device->create_command_encoder("effects");
    encoder.begin_render_pass({"background", a, std::array<float, 4>{0, 0, 0, 1}});
    background->render(encoder);
    encoder.end_render_pass();
    if (blur_amount > 0) {
      EXPECT_OK(blur->prepare(*device, blur_amount, {w, h}));
      encoder.begin_render_pass({"blur h", b, std::nullopt});
      EXPECT_OK(blur->render_pass(*device, encoder, a, BlurLayer::Direction::Horizontal));
      encoder.end_render_pass();
      encoder.begin_render_pass({"blur v", a, std::nullopt});
      EXPECT_OK(blur->render_pass(*device, encoder, b, BlurLayer::Direction::Vertical));
      encoder.end_render_pass();
    }
    auto current = a;
    if (screen_grade) {
      EXPECT_OK(grade->set_grade(*device, *screen_grade));
      if (grade->enabled()) {
        encoder.begin_render_pass({"grade", b, std::nullopt});
        EXPECT_OK(grade->render_pass(*device, encoder, a));
        encoder.end_render_pass();
        current = b;
      }
    }
    auto commands = encoder.finish();
    EXPECT_TRUE(commands.has_value());
    EXPECT_OK(device->queue().submit(*commands));
    auto image = gpu::testing::read_back(*device, current);
    EXPECT_TRUE(image.has_value());
    return image ? *image : rix::testing::RgbaImage(w, h);
  }
};

TEST_F(EffectsTest, GoldenBackgroundBlur) {
  EXPECT_TRUE(rix::testing::matches_golden(run(320, 180, 60, nullptr), RIX_TEST_DATA_DIR "/background_blur.png"));
}

TEST_F(EffectsTest, GoldenBackgroundBlurFullHd) {
  EXPECT_TRUE(
      rix::testing::matches_golden(run(1920, 1080, 100, nullptr), RIX_TEST_DATA_DIR "/background_blur_1080p.png"));
}

TEST_F(EffectsTest, GoldenColourGradeWithGrain) {
  project::ColorCorrection c;
  c.exposure = -0.3F;
  c.contrast = 0.4F;
  c.saturation = 0.5F;
  c.tint = 0.4F;
  c.split_tone = 0.8F;
  c.vignette = 1;
  c.grain = 0.8F;
  const auto params = ColorGradeUniformParams::from_config(c, 17, true);
  EXPECT_TRUE(rix::testing::matches_golden(run(320, 180, 0, &params), RIX_TEST_DATA_DIR "/background_grade.png"));
}

TEST_F(EffectsTest, GrainFollowsItsSeed) {
  project::ColorCorrection c;
  c.grain = 1;
  const auto f0 = ColorGradeUniformParams::from_config(c, 0, true);
  const auto f600 = ColorGradeUniformParams::from_config(c, 600, true);
  const auto f1 = ColorGradeUniformParams::from_config(c, 1, true);
  const auto at0 = run(64, 36, 0, &f0);
  EXPECT_TRUE(rix::testing::images_match(run(64, 36, 0, &f600), at0, 0, "grain_seed_600"));
  EXPECT_FALSE(rix::testing::images_match(run(64, 36, 0, &f1), at0, 0, "grain_seed_1"));
}

TEST_F(EffectsTest, NeutralGradeAndTinyBlurLeaveTheBackground) {
  const auto plain = run(64, 36, 0, nullptr);
  const ColorGradeUniformParams neutral = ColorGradeUniformParams::from_config({}, 5, true);
  EXPECT_TRUE(rix::testing::images_match(run(64, 36, 0, &neutral), plain, 0, "neutral_grade"));
  EXPECT_FALSE(grade->enabled());
  EXPECT_TRUE(rix::testing::images_match(run(64, 36, 0.05, nullptr), plain, 0, "tiny_blur"));
}

TEST_F(EffectsTest, BlurUniformsAreWrittenOnlyOnChange) {
  ASSERT_OK(blur->prepare(*device, 50, {320, 180}));
  ASSERT_OK(blur->prepare(*device, 50, {320, 180}));
  EXPECT_EQ(blur->uniform_writes(), 1U);
  ASSERT_OK(blur->prepare(*device, 50, {640, 360}));
  EXPECT_EQ(blur->uniform_writes(), 2U);
  ASSERT_OK(blur->prepare(*device, 0, {1, 1}));
  EXPECT_EQ(blur->uniform_writes(), 2U);
}

TEST_F(EffectsTest, BlurredCacheAnswersOnlyItsKey) {
  auto source = target(32, 18);
  const BlurCacheKey key{3, 40, 32, 18, 32, 18};
  auto encoder = device->create_command_encoder("store");
  encoder.begin_render_pass({"clear", source, std::array<float, 4>{0.5F, 0.25F, 1, 1}});
  encoder.end_render_pass();
  ASSERT_OK(blur->store(*device, encoder, key, source));
  ASSERT_OK_AND_ASSIGN(auto commands, encoder.finish());
  ASSERT_OK(device->queue().submit(commands));
  ASSERT_NE(blur->cached(key), nullptr);
  auto next = key;
  next.background_generation = 4;  // a new background image
  EXPECT_EQ(blur->cached(next), nullptr);
  ASSERT_OK_AND_ASSIGN(auto kept, gpu::testing::read_back(*device, blur->cached(key)));
  EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(kept.at(3, 3))[0], 128);
}

}  // namespace
}  // namespace rix::rendering
