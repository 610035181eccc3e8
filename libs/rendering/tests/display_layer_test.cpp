#include "rix/rendering/display_layer.h"

#include <cstring>

#include "card_fixture.h"
#include "rix/log/capture.h"
#include "rix/rendering/cpu_yuv.h"

namespace rix::rendering {
namespace {

using decoder::DecodedFrame;
using decoder::PixelFormat;
using testing::plain_card;

DecodedFrame rgba_frame(std::uint32_t w, std::uint32_t h) {
  const auto bytes = testing::test_frame(w, h);
  std::vector<std::uint8_t> data(bytes.size());
  std::memcpy(data.data(), bytes.data(), bytes.size());
  return DecodedFrame::from_bytes(std::move(data), w, h, w * 4, 0, PixelFormat::Rgba);
}

// An NV12 frame: a luma ramp with two chroma halves.
DecodedFrame nv12_frame(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> data(std::size_t{w} * h + std::size_t{w} * ((h + 1) / 2));
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) data[std::size_t{y} * w + x] = static_cast<std::uint8_t>(16 + (x * 219) / w);
  }
  for (std::uint32_t y = 0; y < (h + 1) / 2; ++y) {
    for (std::uint32_t x = 0; x < w; x += 2) {
      auto* p = &data[std::size_t{w} * h + std::size_t{y} * w + x];
      p[0] = y < h / 4 ? 90 : 170;
      p[1] = x < w / 2 ? 200 : 60;
    }
  }
  return DecodedFrame::from_bytes(std::move(data), w, h, w, w, PixelFormat::Nv12);
}

struct DisplayTest : gpu::testing::GpuTest {
  std::shared_ptr<CompositeVideoFramePipeline> composite;
  std::shared_ptr<const YuvConverterPipelines> yuv;

  void SetUp() override {
    GpuTest::SetUp();
    ASSERT_OK_AND_ASSIGN(composite, CompositeVideoFramePipeline::create(*device));
    ASSERT_OK_AND_ASSIGN(yuv, YuvConverterPipelines::create(*device));
  }

  std::unique_ptr<DisplayLayer> make(bool prefer_cpu = false) {
    auto layer = DisplayLayer::create(*device, composite, yuv, prefer_cpu);
    EXPECT_TRUE(layer.has_value());
    return layer ? std::move(*layer) : nullptr;
  }

  // Prepares and draws one frame the way the frame render does: pending copy,
  // then the display pass.
  rix::testing::RgbaImage frame(DisplayLayer& layer, const DecodedFrame* f, float time,
                                const CompositeVideoFrameUniforms& u, bool* drawn = nullptr) {
    auto target = device->create_texture({"target",
                                          {320, 180},
                                          gpu::TextureFormat::Rgba8Unorm,
                                          gpu::texture_usage::RenderAttachment | gpu::texture_usage::CopySrc});
    EXPECT_TRUE(target.has_value());
    auto encoder = device->create_command_encoder("display");
    const bool ok = layer.prepare_with_encoder(*device, f, time, u, encoder);
    if (drawn) *drawn = ok;
    layer.copy_pending(encoder);
    encoder.begin_render_pass({"display", *target, std::array<float, 4>{0, 0, 0, 1}});
    layer.render(encoder);
    encoder.end_render_pass();
    auto commands = encoder.finish();
    EXPECT_TRUE(commands.has_value());
    EXPECT_OK(device->queue().submit(*commands));
    auto image = gpu::testing::read_back(*device, *target);
    EXPECT_TRUE(image.has_value());
    return image ? *image : rix::testing::RgbaImage(320, 180);
  }
};

TEST_F(DisplayTest, GoldenRgbaFrame) {
  auto layer = make();
  const auto f = rgba_frame(160, 90);
  auto u = plain_card(320, 180, 160, 90);
  u.rounding_px = 16;
  u.shadow = 60;
  u.shadow_size = 10;
  u.shadow_opacity = 50;
  u.shadow_blur = 30;
  EXPECT_TRUE(rix::testing::matches_golden(frame(*layer, &f, 0, u), RIX_TEST_DATA_DIR "/display_rgba.png"));
}

TEST_F(DisplayTest, SameFrameOrSameTimeUploadsOnce) {
  auto layer = make();
  const auto f = rgba_frame(32, 18);
  const auto u = plain_card(320, 180, 32, 18);
  bool drawn = false;
  frame(*layer, &f, 1.0F, u, &drawn);
  EXPECT_TRUE(drawn);
  frame(*layer, &f, 2.0F, u, &drawn);  // the same decoded frame
  EXPECT_TRUE(drawn);
  EXPECT_EQ(layer->uploads(), 1U);
  const auto other = rgba_frame(32, 18);
  frame(*layer, &other, 1.0005F, u, &drawn);  // another frame, same time as the upload
  EXPECT_EQ(layer->uploads(), 1U);
  frame(*layer, &other, 2.1F, u, &drawn);
  EXPECT_EQ(layer->uploads(), 2U);
}

TEST_F(DisplayTest, NewSizeRecreatesOnlyTheReceivingSlot) {
  auto layer = make();
  const auto a = rgba_frame(32, 18);
  const auto b = rgba_frame(32, 18);
  const auto big = rgba_frame(64, 36);
  const auto u = plain_card(320, 180, 32, 18);
  frame(*layer, &a, 0, u);
  frame(*layer, &b, 1, u);
  const auto kept = layer->slot_texture(0);
  const auto slot = layer->current_slot();
  frame(*layer, &big, 2, u);
  EXPECT_NE(layer->current_slot(), slot);
  EXPECT_EQ(layer->slot_texture(layer->current_slot())->size().width, 64U);
  EXPECT_EQ(layer->slot_texture(slot)->size().width, 32U);
  (void)kept;
}

TEST_F(DisplayTest, ShortYuvFrameFailsAndKeepsTheLastGoodSlot) {
  log::ScopedCapture capture;
  auto layer = make();
  const auto good = rgba_frame(32, 18);
  const auto u = plain_card(320, 180, 32, 18);
  frame(*layer, &good, 0, u);
  const auto slot = layer->current_slot();
  const auto short_frame =
      DecodedFrame::from_bytes(std::vector<std::uint8_t>(32 * 18 + 10), 32, 18, 32, 16, PixelFormat::Yuv420p);
  bool drawn = true;
  frame(*layer, &short_frame, 1, u, &drawn);
  EXPECT_FALSE(drawn);
  EXPECT_EQ(layer->current_slot(), slot);
  EXPECT_TRUE(capture->find("Display frame upload failed"));
}

TEST_F(DisplayTest, AbsentFrameStillUpdatesTheUniforms) {
  auto layer = make();
  const auto f = rgba_frame(32, 18);
  auto u = plain_card(320, 180, 32, 18);
  frame(*layer, &f, 0, u);
  u.mirror_x = 1;
  bool drawn = true;
  const auto absent = frame(*layer, nullptr, 1, u, &drawn);
  EXPECT_FALSE(drawn);
  auto fresh = make();
  EXPECT_TRUE(rix::testing::images_match(absent, frame(*fresh, &f, 0, u), 0, "display_absent_frame"));
}

// The GPU conversion (pending copy into the slot) draws what the CPU
// conversion draws.
TEST_F(DisplayTest, GpuAndCpuConversionDrawTheSame) {
  const auto f = nv12_frame(66, 38);
  const auto u = plain_card(320, 180, 66, 38);
  auto gpu_layer = make(false);
  const auto on_gpu = frame(*gpu_layer, &f, 0, u);
  EXPECT_FALSE(gpu_layer->pending_copy() == std::nullopt);
  auto cpu_layer = make(true);
  const auto on_cpu = frame(*cpu_layer, &f, 0, u);
  EXPECT_TRUE(rix::testing::images_match(on_gpu, on_cpu, 0, "display_nv12_gpu_vs_cpu"));
  EXPECT_TRUE(rix::testing::matches_golden(on_gpu, RIX_TEST_DATA_DIR "/display_nv12.png"));
}

}  // namespace
}  // namespace rix::rendering
