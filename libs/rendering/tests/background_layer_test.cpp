#include "rix/rendering/background_layer.h"

#include <cstring>
#include <filesystem>

#include "gpu_fixture.h"
#include "rix/rendering/animated_gradient.h"
#include "rix/rendering/background_image.h"
#include "rix/test_support/temp_folder.h"

namespace rix::rendering {
namespace {

struct BackgroundTest : gpu::testing::GpuTest {
  std::unique_ptr<BackgroundLayer> layer;
  BackgroundTextureCache cache{8};
  rix::testing::TempFolder dir;

  void SetUp() override {
    GpuTest::SetUp();
    ASSERT_OK_AND_ASSIGN(layer, BackgroundLayer::create(*device));
  }

  // Prepares `background` and draws it over a target cleared to `clear`.
  rix::testing::RgbaImage draw(const Background& background, std::uint32_t w = 320, std::uint32_t h = 180,
                               std::array<float, 4> clear = {0, 0, 0, 1}, std::uint32_t frame = 0,
                               BackgroundLayer* with = nullptr) {
    BackgroundLayer& l = with ? *with : *layer;
    EXPECT_OK(l.prepare(*device, background, {{w, h}, frame, 30}, cache));
    auto target = device->create_texture({"target",
                                          {w, h},
                                          gpu::TextureFormat::Rgba8Unorm,
                                          gpu::texture_usage::RenderAttachment | gpu::texture_usage::CopySrc});
    EXPECT_TRUE(target.has_value());
    auto encoder = device->create_command_encoder("background");
    l.render_surface(encoder);
    encoder.begin_render_pass({"background", *target, clear});
    l.render(encoder);
    encoder.end_render_pass();
    auto commands = encoder.finish();
    EXPECT_TRUE(commands.has_value());
    EXPECT_OK(device->queue().submit(*commands));
    auto image = gpu::testing::read_back(*device, *target);
    EXPECT_TRUE(image.has_value());
    return image ? *image : rix::testing::RgbaImage(w, h);
  }

  // A square picture: top quarter green, then left half red, right half blue.
  std::string write_square_png(const std::string& name, std::uint32_t side = 64) {
    RgbaImage8 image{side, side, std::vector<std::byte>(std::size_t{side} * side * 4)};
    for (std::uint32_t y = 0; y < side; ++y) {
      for (std::uint32_t x = 0; x < side; ++x) {
        auto* p = &image.pixels[(std::size_t{y} * side + x) * 4];
        const bool top = y < side / 4;
        p[0] = std::byte(!top && x < side / 2 ? 230 : 0);
        p[1] = std::byte(top ? 200 : 0);
        p[2] = std::byte(!top && x >= side / 2 ? 220 : 0);
        p[3] = std::byte{255};
      }
    }
    rix::testing::RgbaImage png(side, side);
    std::memcpy(png.at(0, 0), image.pixels.data(), image.pixels.size());
    const auto path = (dir.path() / name).string();
    EXPECT_TRUE(rix::testing::write_png(path, png));
    return path;
  }
};

const std::uint8_t* px(const rix::testing::RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  return reinterpret_cast<const std::uint8_t*>(image.at(x, y));
}

TEST_F(BackgroundTest, GoldenColour) {
  EXPECT_TRUE(rix::testing::matches_golden(draw(BackgroundColor{{0.95F, 0.55F, 0.20F, 1}}),
                                           RIX_TEST_DATA_DIR "/background_colour.png"));
}

TEST_F(BackgroundTest, GoldenGradientWithNoise) {
  BackgroundGradient g{{0.10F, 0.20F, 0.70F, 1}, {0.95F, 0.40F, 0.50F, 1}, 45, 60, 40};
  EXPECT_TRUE(rix::testing::matches_golden(draw(g), RIX_TEST_DATA_DIR "/background_gradient_noise.png"));
}

TEST_F(BackgroundTest, GoldenGradientFullHd) {
  BackgroundGradient g{{0.05F, 0.05F, 0.15F, 1}, {0.30F, 0.70F, 0.90F, 1}, 120, 35, 70};
  EXPECT_TRUE(rix::testing::matches_golden(draw(g, 1920, 1080), RIX_TEST_DATA_DIR "/background_gradient_1080p.png"));
}

TEST_F(BackgroundTest, GoldenImageCover) {
  const auto path = write_square_png("square.png");
  EXPECT_TRUE(rix::testing::matches_golden(draw(BackgroundImage{path}), RIX_TEST_DATA_DIR "/background_image.png"));
}

TEST_F(BackgroundTest, GoldenAnimatedGradient) {
  auto config = project::AnimatedGradientConfig::from_seed(7);
  EXPECT_TRUE(rix::testing::matches_golden(draw(BackgroundAnimatedGradient{config}, 320, 180, {0, 0, 0, 1}, 45),
                                           RIX_TEST_DATA_DIR "/background_animated_gradient.png"));
}

// A colour's uniforms are premultiplied; drawn with a straight-alpha blend the
// alpha would count twice (50% showing as 25%).
TEST_F(BackgroundTest, HalfTransparentColourCoversHalf) {
  const auto u = GradientOrColorUniforms::from(BackgroundColor{{1, 0.5F, 0, 0.5F}});
  EXPECT_FLOAT_EQ(u.start[0], 0.5F);
  EXPECT_FLOAT_EQ(u.start[1], 0.25F);
  EXPECT_FLOAT_EQ(u.start[3], 0.5F);
  const auto image = draw(BackgroundColor{{1, 0, 0, 0.5F}}, 32, 32, {0, 0, 0, 0});
  EXPECT_NEAR(px(image, 5, 5)[0], 128, 1);
  EXPECT_NEAR(px(image, 5, 5)[3], 128, 1);
  // Over opaque blue: half red, half blue.
  const auto over = draw(BackgroundColor{{1, 0, 0, 0.5F}}, 32, 32, {0, 0, 1, 1});
  EXPECT_NEAR(px(over, 5, 5)[0], 128, 1);
  EXPECT_NEAR(px(over, 5, 5)[2], 128, 1);
}

TEST(ImageBackgroundUniforms, SquareImageOnWideOutputIsCutTopAndBottom) {
  const auto u = ImageBackgroundUniforms::cover({1920, 1080}, {500, 500});
  EXPECT_FLOAT_EQ(u.x_width, 0);
  EXPECT_FLOAT_EQ(u.y_height, 0.21875F);
  const auto wide = ImageBackgroundUniforms::cover({100, 100}, {200, 100});
  EXPECT_FLOAT_EQ(wide.x_width, 0.25F);
  EXPECT_FLOAT_EQ(wide.y_height, 0);
}

// The image background is re-fitted when the output size changes (with the
// path as the only key, the first size's margins stretched the picture).
TEST_F(BackgroundTest, ImageMarginsFollowTheOutputSize) {
  const auto path = write_square_png("square.png");
  draw(BackgroundImage{path}, 320, 180);
  const auto generation = layer->generation();
  const auto resized = draw(BackgroundImage{path}, 180, 320);
  EXPECT_GT(layer->generation(), generation);
  ASSERT_OK_AND_ASSIGN(auto fresh_layer, BackgroundLayer::create(*device));
  const auto fresh = draw(BackgroundImage{path}, 180, 320, {0, 0, 0, 1}, 0, fresh_layer.get());
  EXPECT_TRUE(rix::testing::images_match(resized, fresh, 0, "image_after_resize"));
  EXPECT_EQ(cache.decodes(), 1U);
}

TEST_F(BackgroundTest, UnchangedColourBuildsNothing) {
  draw(BackgroundColor{{0.2F, 0.3F, 0.4F, 1}}, 16, 16);
  const auto generation = layer->generation();
  draw(BackgroundColor{{0.2F, 0.3F, 0.4F, 1}}, 16, 16);
  EXPECT_EQ(layer->generation(), generation);
  draw(BackgroundColor{{0.2F, 0.3F, 0.4F, 0.9F}}, 16, 16);
  EXPECT_EQ(layer->generation(), generation + 1);
  BackgroundGradient g{{0, 0, 0, 1}, {1, 1, 1, 1}, 0, 10, 20};
  draw(g, 16, 16);
  g.noise_scale = 21;
  draw(g, 16, 16);
  EXPECT_EQ(layer->generation(), generation + 3);
}

TEST_F(BackgroundTest, MissingImageIsWhite) {
  const auto image = draw(BackgroundImage{(dir.path() / "gone.png").string()}, 16, 16);
  EXPECT_EQ(px(image, 3, 3)[0], 255);
  EXPECT_EQ(px(image, 3, 3)[1], 255);
  EXPECT_EQ(px(image, 3, 3)[2], 255);
}

TEST_F(BackgroundTest, CacheKeepsRecentImagesUpToItsCapacity) {
  BackgroundTextureCache small(2);
  const auto a = write_square_png("a.png");
  const auto b = write_square_png("b.png");
  const auto c = write_square_png("c.png");
  auto ta = small.decode_and_upload(a, *device);
  ASSERT_NE(ta, nullptr);
  EXPECT_EQ(small.decode_and_upload(a, *device), ta);
  EXPECT_EQ(small.decodes(), 1U);
  small.decode_and_upload(b, *device);
  small.decode_and_upload(a, *device);  // a is now more recent than b
  small.decode_and_upload(c, *device);  // evicts b
  EXPECT_EQ(small.size(), 2U);
  small.decode_and_upload(a, *device);
  EXPECT_EQ(small.decodes(), 3U);
  small.decode_and_upload(b, *device);
  EXPECT_EQ(small.decodes(), 4U);
}

TEST(AnimatedGradientSurface, LongestSideAtMost1280) {
  EXPECT_EQ(animated_gradient_surface_size({1920, 1080}).width, 1280U);
  EXPECT_EQ(animated_gradient_surface_size({1920, 1080}).height, 720U);
  EXPECT_EQ(animated_gradient_surface_size({640, 360}).width, 640U);
  EXPECT_EQ(animated_gradient_surface_size({0, 0}).width, 0U);
}

TEST_F(BackgroundTest, AnimatedGradientRedrawsItsSurfaceOnlyWhenItChanges) {
  auto config = project::AnimatedGradientConfig::from_seed(3);
  config.motion_speed = 0;
  ASSERT_OK_AND_ASSIGN(auto animated, AnimatedGradientLayer::create(*device, config, {64, 36}, 0, 30));
  EXPECT_TRUE(animated->surface_dirty());
  auto encoder = device->create_command_encoder("surface");
  animated->render_surface(encoder);
  EXPECT_FALSE(animated->surface_dirty());
  // No motion: a later frame changes nothing.
  ASSERT_OK(animated->prepare(*device, config, {64, 36}, 10, 30));
  EXPECT_FALSE(animated->surface_dirty());
  ASSERT_OK(animated->prepare(*device, config, {128, 36}, 10, 30));
  EXPECT_TRUE(animated->surface_dirty());
  ASSERT_OK_AND_ASSIGN(auto commands, encoder.finish());
  ASSERT_OK(device->queue().submit(commands));
}

}  // namespace
}  // namespace rix::rendering
