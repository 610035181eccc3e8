#pragma once
// Draws one card of the composite pipeline over a cleared 320x180 (or any
// size) target on lavapipe and reads it back.

#include <array>
#include <cstring>
#include <vector>

#include "gpu_fixture.h"
#include "rix/gpu/command.h"
#include "rix/rendering/composite_frame.h"

namespace rix::rendering::testing {

// A recognisable source frame: colour ramps with a dark grid every 8 pixels
// and a white top-left quadrant marker, so crop and mirror are visible.
inline std::vector<std::byte> test_frame(std::uint32_t w, std::uint32_t h) {
  std::vector<std::byte> px(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* p = &px[(std::size_t{y} * w + x) * 4];
      const bool grid = x % 8 == 0 || y % 8 == 0;
      const bool marker = x < w / 4 && y < h / 4;
      p[0] = std::byte(marker ? 255 : grid ? 20 : x * 255 / w);
      p[1] = std::byte(marker ? 255 : grid ? 20 : y * 255 / h);
      p[2] = std::byte(marker ? 255 : grid ? 20 : 128);
      p[3] = std::byte{255};
    }
  }
  return px;
}

// The card placed with a margin of 15% inside the output, no effect.
inline CompositeVideoFrameUniforms plain_card(float ow, float oh, float fw, float fh) {
  CompositeVideoFrameUniforms u;
  u.crop_bounds[2] = fw;
  u.crop_bounds[3] = fh;
  const float l = ow * 0.15F;
  const float t = oh * 0.15F;
  const float r = ow * 0.85F;
  const float b = oh * 0.85F;
  const float bounds[4] = {l, t, r, b};
  std::memcpy(u.target_bounds, bounds, sizeof bounds);
  u.output_size[0] = ow;
  u.output_size[1] = oh;
  u.frame_size[0] = fw;
  u.frame_size[1] = fh;
  u.target_size[0] = r - l;
  u.target_size[1] = b - t;
  return u;
}

struct CardTest : gpu::testing::GpuTest {
  std::shared_ptr<CompositeVideoFramePipeline> pipeline;
  std::shared_ptr<gpu::Texture> frame;
  float frame_w = 160;
  float frame_h = 90;

  void SetUp() override {
    GpuTest::SetUp();
    ASSERT_OK_AND_ASSIGN(pipeline, CompositeVideoFramePipeline::create(*device));
    ASSERT_OK_AND_ASSIGN(frame,
                         device->create_texture({"frame",
                                                 {160, 90},
                                                 gpu::TextureFormat::Rgba8Unorm,
                                                 gpu::texture_usage::CopyDst | gpu::texture_usage::TextureBinding}));
    ASSERT_OK(device->queue().write_texture(frame, test_frame(160, 90), 160 * 4));
  }

  rix::testing::RgbaImage draw(const CompositeVideoFrameUniforms& u, std::uint32_t w = 320, std::uint32_t h = 180,
                               std::array<float, 4> clear = {0.20F, 0.30F, 0.55F, 1.0F}) {
    auto target = device->create_texture({"target",
                                          {w, h},
                                          gpu::TextureFormat::Rgba8Unorm,
                                          gpu::texture_usage::RenderAttachment | gpu::texture_usage::CopySrc});
    EXPECT_TRUE(target.has_value());
    auto buffer = create_composite_uniform_buffer(*device);
    EXPECT_TRUE(buffer.has_value());
    EXPECT_OK(device->queue().write_buffer(*buffer, 0, std::as_bytes(std::span(&u, 1))));
    auto group = pipeline->bind_group(*device, *buffer, frame);
    EXPECT_TRUE(group.has_value());
    auto encoder = device->create_command_encoder("card");
    encoder.begin_render_pass({"card", *target, clear});
    pipeline->draw(encoder, *group);
    encoder.end_render_pass();
    auto commands = encoder.finish();
    EXPECT_TRUE(commands.has_value());
    EXPECT_OK(device->queue().submit(*commands));
    auto image = gpu::testing::read_back(*device, *target);
    EXPECT_TRUE(image.has_value());
    return image ? *image : rix::testing::RgbaImage(w, h);
  }
};

}  // namespace rix::rendering::testing
