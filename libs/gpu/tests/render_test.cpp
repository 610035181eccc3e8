#include <cstddef>
#include <cstring>

#include <gtest/gtest.h>

#include "coords_comp.spv.h"
#include "fill_comp.spv.h"
#include "gpu_fixture.h"
#include "gradient_frag.spv.h"
#include "gradient_vert.spv.h"
#include "solid_triangle_frag.spv.h"
#include "solid_triangle_vert.spv.h"

namespace rix::gpu {
namespace {

using testing::GpuTest;
using testing::read_back;

// The std140 block of solid_triangle.frag; the offsets are the shader's.
struct TriangleUniforms {
  float color[4];
  float offset[2];
  float alpha_scale;
  float pad;
};
static_assert(offsetof(TriangleUniforms, color) == 0);
static_assert(offsetof(TriangleUniforms, offset) == 16);
static_assert(offsetof(TriangleUniforms, alpha_scale) == 24);
static_assert(sizeof(TriangleUniforms) == 32);

std::span<const std::byte> bytes_of(const auto& value) { return std::as_bytes(std::span(&value, 1)); }

struct RenderTest : GpuTest {
  std::shared_ptr<Texture> target(std::uint32_t w, std::uint32_t h) {
    auto t = device->create_texture(
        {"target", {w, h}, TextureFormat::Rgba8Unorm, texture_usage::RenderAttachment | texture_usage::CopySrc});
    EXPECT_OK(t);
    return *t;
  }
  std::shared_ptr<ShaderModule> module(std::span<const std::uint32_t> spirv) {
    auto m = device->create_shader_module({"shader", spirv});
    EXPECT_OK(m);
    return *m;
  }
  // One pass drawing `vertices` with the pipeline and group, then the
  // target read back.
  Result<rix::testing::RgbaImage> draw(const std::shared_ptr<RenderPipeline>& pipeline,
                                       const std::shared_ptr<BindGroup>& group, const std::shared_ptr<Texture>& tex,
                                       std::optional<std::array<float, 4>> clear) {
    auto encoder = device->create_command_encoder("draw");
    encoder.begin_render_pass({"draw", tex, clear});
    encoder.set_pipeline(pipeline);
    encoder.set_bind_group(0, group);
    encoder.draw(3);
    encoder.end_render_pass();
    auto commands = encoder.finish();
    if (!commands) return std::unexpected(commands.error());
    if (auto s = device->queue().submit(*commands); !s) return std::unexpected(s.error());
    return read_back(*device, tex);
  }
};

TEST_F(RenderTest, ClearAndOneBlendedTriangleMatchTheGoldenImage) {
  auto layout =
      device->create_bind_group_layout({"triangle", {{0, shader_stage::Fragment, BindingType::UniformBuffer}}});
  ASSERT_OK(layout);
  auto uniforms = device->create_buffer(
      {"triangle uniforms", sizeof(TriangleUniforms), buffer_usage::Uniform | buffer_usage::CopyDst});
  ASSERT_OK(uniforms);
  auto group = device->create_bind_group({"triangle", *layout, {{0, BufferBinding{*uniforms, 0, 0}}}});
  ASSERT_OK(group);
  auto pipeline = device->create_render_pipeline({"triangle",
                                                  {*layout},
                                                  {module(test_shaders::solid_triangle_vert), "vs_main"},
                                                  {module(test_shaders::solid_triangle_frag), "fs_main"},
                                                  {TextureFormat::Rgba8Unorm, BlendState::alpha_blending()}});
  ASSERT_OK(pipeline);
  const TriangleUniforms u{{1.0F, 0.5F, 0.0F, 1.0F}, {0.0F, 0.0F}, 0.5F, 0.0F};
  ASSERT_OK(device->queue().write_buffer(*uniforms, 0, bytes_of(u)));

  ASSERT_OK_AND_ASSIGN(auto image, draw(*pipeline, *group, target(64, 48), std::array{0.0F, 0.0F, 1.0F, 1.0F}));

  // The apex is at the top: y-up clip space through the negative viewport.
  EXPECT_EQ(image.at(32, 14)[0], 128);  // half orange over blue
  EXPECT_EQ(image.at(32, 2)[2], 255);   // above the apex: the clear colour
  // Stored from the lavapipe of Debian 12 (Mesa 22.3.6): exact there.
  EXPECT_TRUE(rix::testing::matches_golden(image, RIX_TEST_DATA_DIR "/triangle.png"));
}

TEST_F(RenderTest, SampledTextureAndRampMatchACpuReference) {
  constexpr std::uint32_t kW = 8;
  constexpr std::uint32_t kH = 8;
  auto source = device->create_texture(
      {"source", {kW, kH}, TextureFormat::Rgba8Unorm, texture_usage::TextureBinding | texture_usage::CopyDst});
  ASSERT_OK(source);
  rix::testing::RgbaImage pattern(kW, kH);
  for (std::uint32_t y = 0; y < kH; ++y) {
    for (std::uint32_t x = 0; x < kW; ++x) {
      auto* p = pattern.at(x, y);
      p[0] = static_cast<std::uint8_t>(x * 32);
      p[1] = static_cast<std::uint8_t>(y * 32);
      p[2] = 0;
      p[3] = 255;
    }
  }
  ASSERT_OK(device->queue().write_texture(*source, std::as_bytes(std::span(pattern.pixels)), kW * 4));
  auto sampler = device->create_sampler({"nearest", FilterMode::Nearest, FilterMode::Nearest});
  ASSERT_OK(sampler);
  auto layout = device->create_bind_group_layout(
      {"gradient",
       {{0, shader_stage::Fragment, BindingType::SampledTexture}, {1, shader_stage::Fragment, BindingType::Sampler}}});
  ASSERT_OK(layout);
  auto group = device->create_bind_group({"gradient", *layout, {{0, *source}, {1, *sampler}}});
  ASSERT_OK(group);
  auto pipeline = device->create_render_pipeline({"gradient",
                                                  {*layout},
                                                  {module(test_shaders::gradient_vert), "vs_main"},
                                                  {module(test_shaders::gradient_frag), "fs_main"},
                                                  {TextureFormat::Rgba8Unorm, std::nullopt}});
  ASSERT_OK(pipeline);
  ASSERT_OK_AND_ASSIGN(auto image, draw(*pipeline, *group, target(kW, kH), std::nullopt));

  // uv.y is 0 at the bottom row: row y of the target (top down) samples row
  // kH-1-y of the source, whose rows are uploaded top down.
  rix::testing::RgbaImage expected(kW, kH);
  for (std::uint32_t y = 0; y < kH; ++y) {
    for (std::uint32_t x = 0; x < kW; ++x) {
      const float v = (static_cast<float>(kH - 1 - y) + 0.5F) / kH;
      const auto* s = pattern.at(x, kH - 1 - y);
      auto* e = expected.at(x, y);
      e[0] = s[0];
      e[1] = s[1];
      e[2] = static_cast<std::uint8_t>(v * 255.0F + 0.5F);
      e[3] = 255;
    }
  }
  EXPECT_TRUE(rix::testing::images_match(image, expected, 1, "sampled_ramp"));
}

TEST_F(RenderTest, NvTwelvePlanesAsR8AndRg8TexturesRoundTrip) {
  // A 5x3 frame: odd sizes give 3x2 chroma.
  const std::uint32_t usage = texture_usage::CopyDst | texture_usage::CopySrc | texture_usage::TextureBinding;
  auto luma = device->create_texture({"luma", {5, 3}, TextureFormat::R8Unorm, usage});
  auto chroma = device->create_texture({"chroma", {3, 2}, TextureFormat::Rg8Unorm, usage});
  ASSERT_OK(luma);
  ASSERT_OK(chroma);
  std::vector<std::byte> y(5 * 3);
  std::vector<std::byte> uv(3 * 2 * 2);
  for (std::size_t i = 0; i < y.size(); ++i) y[i] = std::byte(i * 7 + 16);
  for (std::size_t i = 0; i < uv.size(); ++i) uv[i] = std::byte(240 - i * 5);
  ASSERT_OK(device->queue().write_texture(*luma, y, 5));
  ASSERT_OK(device->queue().write_texture(*chroma, uv, 6));
  auto out = device->create_buffer({"planes", 512, buffer_usage::MapRead});
  ASSERT_OK(out);
  auto encoder = device->create_command_encoder("planes");
  encoder.copy_texture_to_buffer(*luma, *out, 0, 5);
  encoder.copy_texture_to_buffer(*chroma, *out, 256, 6);
  ASSERT_OK_AND_ASSIGN(auto commands, encoder.finish());
  ASSERT_OK(device->queue().submit(commands));
  ASSERT_OK_AND_ASSIGN(auto bytes, device->map_read(*out, std::chrono::seconds(10)));
  EXPECT_EQ(std::memcmp(bytes.data(), y.data(), y.size()), 0);
  EXPECT_EQ(std::memcmp(bytes.data() + 256, uv.data(), uv.size()), 0);
}

TEST_F(RenderTest, ComputePassFillsAStorageBuffer) {
  constexpr std::uint32_t kWords = 1000;
  auto storage = device->create_buffer({"words", kWords * 4, buffer_usage::Storage | buffer_usage::CopySrc});
  auto out = device->create_buffer({"words out", kWords * 4, buffer_usage::MapRead});
  ASSERT_OK(storage);
  ASSERT_OK(out);
  auto layout = device->create_bind_group_layout({"fill", {{0, shader_stage::Compute, BindingType::StorageBuffer}}});
  ASSERT_OK(layout);
  auto group = device->create_bind_group({"fill", *layout, {{0, BufferBinding{*storage, 0, 0}}}});
  ASSERT_OK(group);
  auto pipeline = device->create_compute_pipeline({"fill", {*layout}, {module(test_shaders::fill_comp), "cs_main"}});
  ASSERT_OK(pipeline);
  auto encoder = device->create_command_encoder("fill");
  encoder.begin_compute_pass();
  encoder.set_compute_pipeline(*pipeline);
  encoder.set_compute_bind_group(0, *group);
  encoder.dispatch((kWords + 63) / 64);
  encoder.end_compute_pass();
  encoder.copy_buffer_to_buffer(*storage, 0, *out, 0, kWords * 4);
  ASSERT_OK_AND_ASSIGN(auto commands, encoder.finish());
  ASSERT_OK(device->queue().submit(commands));
  ASSERT_OK_AND_ASSIGN(auto bytes, device->map_read(*out, std::chrono::seconds(10)));
  std::vector<std::uint32_t> words(kWords);
  std::memcpy(words.data(), bytes.data(), kWords * 4);
  for (std::uint32_t i = 0; i < kWords; ++i) ASSERT_EQ(words[i], i * 3 + 1) << i;
}

TEST_F(RenderTest, ComputePassWritesAStorageTexture) {
  constexpr std::uint32_t kW = 20;  // not a multiple of the workgroup size
  constexpr std::uint32_t kH = 10;
  auto tex = device->create_texture(
      {"coords", {kW, kH}, TextureFormat::Rgba8Unorm, texture_usage::StorageBinding | texture_usage::CopySrc});
  ASSERT_OK(tex);
  auto layout = device->create_bind_group_layout({"coords", {{0, shader_stage::Compute, BindingType::StorageTexture}}});
  ASSERT_OK(layout);
  auto group = device->create_bind_group({"coords", *layout, {{0, *tex}}});
  ASSERT_OK(group);
  auto pipeline =
      device->create_compute_pipeline({"coords", {*layout}, {module(test_shaders::coords_comp), "cs_main"}});
  ASSERT_OK(pipeline);
  auto encoder = device->create_command_encoder("coords");
  encoder.begin_compute_pass();
  encoder.set_compute_pipeline(*pipeline);
  encoder.set_compute_bind_group(0, *group);
  encoder.dispatch((kW + 7) / 8, (kH + 7) / 8);
  encoder.end_compute_pass();
  ASSERT_OK_AND_ASSIGN(auto commands, encoder.finish());
  ASSERT_OK(device->queue().submit(commands));
  ASSERT_OK_AND_ASSIGN(auto image, read_back(*device, *tex));
  rix::testing::RgbaImage expected(kW, kH);
  for (std::uint32_t y = 0; y < kH; ++y) {
    for (std::uint32_t x = 0; x < kW; ++x) {
      auto* e = expected.at(x, y);
      e[0] = static_cast<std::uint8_t>(x);
      e[1] = static_cast<std::uint8_t>(y);
      e[2] = 0;
      e[3] = 255;
    }
  }
  EXPECT_TRUE(rix::testing::images_match(image, expected, 0, "storage_coords"));
}

TEST_F(RenderTest, EncodingMisuseIsReportedAtFinish) {
  auto tex = target(4, 4);
  struct Case {
    const char* what;
    std::function<void(CommandEncoder&)> encode;
  };
  auto small = device->create_buffer({"small", 16, buffer_usage::MapRead});
  ASSERT_OK(small);
  const std::vector<Case> cases = {
      {"pass left open",
       [&](CommandEncoder& e) {
         e.begin_render_pass({"open", tex, std::nullopt});
       }},
      {"draw without pipeline",
       [&](CommandEncoder& e) {
         e.begin_render_pass({"p", tex, std::nullopt});
         e.draw(3);
         e.end_render_pass();
       }},
      {"copy out of bounds", [&](CommandEncoder& e) { e.copy_texture_to_buffer(tex, *small, 0, 16); }},
      {"texture copy out of bounds",
       [&](CommandEncoder& e) { e.copy_texture_to_texture(tex, tex, tex->size().width + 1, 1); }},
  };
  for (const auto& c : cases) {
    auto encoder = device->create_command_encoder(c.what);
    c.encode(encoder);
    EXPECT_THAT(encoder.finish(), IsErrorOfKind(ErrorKind::InvalidInput)) << c.what;
  }
  EXPECT_THAT(device->create_texture({"empty", {0, 4}, TextureFormat::R8Unorm, texture_usage::CopyDst}),
              IsErrorOfKind(ErrorKind::InvalidInput));
}

}  // namespace
}  // namespace rix::gpu
