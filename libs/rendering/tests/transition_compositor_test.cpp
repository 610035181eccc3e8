#include "rix/rendering/transition_compositor.h"

#include <cmath>
#include <string>

#include "card_fixture.h"
#include "rix/rendering/background_layer.h"

namespace rix::rendering {
namespace {

struct TransitionTest : gpu::testing::GpuTest {
  std::unique_ptr<TransitionCompositor> compositor;

  void SetUp() override {
    GpuTest::SetUp();
    ASSERT_OK_AND_ASSIGN(compositor, TransitionCompositor::create(*device));
  }

  std::shared_ptr<gpu::Texture> target(std::uint32_t w, std::uint32_t h) {
    auto t = device->create_texture({"frame",
                                     {w, h},
                                     gpu::TextureFormat::Rgba8Unorm,
                                     gpu::texture_usage::RenderAttachment | gpu::texture_usage::TextureBinding |
                                         gpu::texture_usage::CopySrc | gpu::texture_usage::CopyDst});
    EXPECT_TRUE(t.has_value());
    return t ? *t : nullptr;
  }

  // Outgoing: a horizontal gradient; incoming: a vertical one, rendered by the
  // background layer like whole frames.
  rix::testing::RgbaImage blend(std::uint32_t w, std::uint32_t h, std::uint64_t params) {
    BackgroundTextureCache cache(1);
    auto out_layer = BackgroundLayer::create(*device);
    auto in_layer = BackgroundLayer::create(*device);
    EXPECT_TRUE(out_layer && in_layer);
    EXPECT_OK((*out_layer)
                  ->prepare(*device, BackgroundGradient{{1, 0.6F, 0, 1}, {0.1F, 0.1F, 0.1F, 1}, 90, 0, 0},
                            {{w, h}, 0, 30}, cache));
    EXPECT_OK((*in_layer)->prepare(*device, BackgroundGradient{{0, 0.3F, 1, 1}, {0.9F, 0.9F, 0.9F, 1}, 0, 0, 0},
                                   {{w, h}, 0, 30}, cache));
    auto outgoing = target(w, h);
    auto incoming = target(w, h);
    auto output = target(w, h);
    EXPECT_OK(compositor->ensure_size(*device, w, h));
    auto encoder = device->create_command_encoder("transition");
    encoder.begin_render_pass({"outgoing", outgoing, std::array<float, 4>{0, 0, 0, 1}});
    (*out_layer)->render(encoder);
    encoder.end_render_pass();
    encoder.copy_texture_to_texture(outgoing, compositor->outgoing_texture(), w, h);
    encoder.begin_render_pass({"incoming", incoming, std::array<float, 4>{0, 0, 0, 1}});
    (*in_layer)->render(encoder);
    encoder.end_render_pass();
    EXPECT_OK(compositor->capture_incoming_and_render(*device, encoder, incoming, output, params));
    auto commands = encoder.finish();
    EXPECT_TRUE(commands.has_value());
    EXPECT_OK(device->queue().submit(*commands));
    auto image = gpu::testing::read_back(*device, output);
    EXPECT_TRUE(image.has_value());
    return image ? *image : rix::testing::RgbaImage(w, h);
  }
};

TEST_F(TransitionTest, GoldenEveryKindAtStartMiddleAndEnd) {
  struct Kind {
    std::string name;
    TransitionKind kind;
    bool opaque;
  };
  const Kind kinds[] = {{"crossfade", TransitionKind::CrossFade, true},
                        {"fade_black", TransitionKind::FadeThroughBlack, true},
                        {"fade_transparent", TransitionKind::FadeThroughBlack, false}};
  const std::pair<float, std::string> progresses[] = {{0.0F, "0"}, {0.5F, "half"}, {1.0F, "1"}};
  for (const auto& k : kinds) {
    for (const auto& [p, label] : progresses) {
      SCOPED_TRACE(k.name + " " + label);
      const auto image = blend(320, 180, pack_transition_params(p, k.kind, k.opaque));
      EXPECT_TRUE(
          rix::testing::matches_golden(image, RIX_TEST_DATA_DIR "/transition_" + k.name + "_" + label + ".png"));
    }
  }
}

TEST_F(TransitionTest, GoldenCrossFadeFullHd) {
  EXPECT_TRUE(
      rix::testing::matches_golden(blend(1920, 1080, pack_transition_params(0.3F, TransitionKind::CrossFade, true)),
                                   RIX_TEST_DATA_DIR "/transition_crossfade_1080p.png"));
}

TEST(TransitionParams, PackAndClamp) {
  auto u = unpack_transition_params(pack_transition_params(1.7F, TransitionKind::FadeThroughBlack, false));
  EXPECT_EQ(u.progress, 1.0F);
  EXPECT_EQ(u.kind, 1U);
  EXPECT_EQ(u.opaque, 0U);
  u = unpack_transition_params(pack_transition_params(-0.5F, TransitionKind::CrossFade, true));
  EXPECT_EQ(u.progress, 0.0F);
  EXPECT_EQ(u.kind, 0U);
  EXPECT_EQ(u.opaque, 1U);
  EXPECT_EQ(unpack_transition_params(pack_transition_params(NAN, TransitionKind::CrossFade, true)).progress, 0.0F);
}

const std::uint8_t* px(const rix::testing::RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  return reinterpret_cast<const std::uint8_t*>(image.at(x, y));
}

TEST_F(TransitionTest, WeightsOfTheBlend) {
  const auto o = blend(8, 8, pack_transition_params(0, TransitionKind::CrossFade, true));
  const auto n = blend(8, 8, pack_transition_params(1, TransitionKind::CrossFade, true));
  const auto quarter = blend(8, 8, pack_transition_params(0.25F, TransitionKind::CrossFade, true));
  const auto black_quarter = blend(8, 8, pack_transition_params(0.25F, TransitionKind::FadeThroughBlack, true));
  const auto black_three = blend(8, 8, pack_transition_params(0.75F, TransitionKind::FadeThroughBlack, true));
  const auto clear_half = blend(8, 8, pack_transition_params(0.5F, TransitionKind::FadeThroughBlack, false));
  for (int c = 0; c < 3; ++c) {
    const double ov = px(o, 4, 4)[c];
    const double nv = px(n, 4, 4)[c];
    EXPECT_NEAR(px(quarter, 4, 4)[c], 0.75 * ov + 0.25 * nv, 1.5);
    EXPECT_NEAR(px(black_quarter, 4, 4)[c], 0.5 * ov, 1.5);
    EXPECT_NEAR(px(black_three, 4, 4)[c], 0.5 * nv, 1.5);
  }
  EXPECT_EQ(px(black_quarter, 4, 4)[3], 255);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(px(clear_half, 4, 4)[c], 0);
}

TEST_F(TransitionTest, SameSizeKeepsTheTextures) {
  ASSERT_OK(compositor->ensure_size(*device, 16, 16));
  const auto kept = compositor->outgoing_texture();
  ASSERT_OK(compositor->ensure_size(*device, 16, 16));
  EXPECT_EQ(compositor->outgoing_texture(), kept);
  ASSERT_OK(compositor->ensure_size(*device, 32, 16));
  EXPECT_NE(compositor->outgoing_texture(), kept);
}

}  // namespace
}  // namespace rix::rendering
