// The GPU YUV conversion against the CPU one on lavapipe, and the refused
// frames (short planes, small strides, sizes over the limit).
#include "rix/rendering/yuv_converter.h"

#include <cstdlib>
#include <random>

#include "gpu_fixture.h"
#include "rix/rendering/cpu_yuv.h"

namespace rix::rendering {
namespace {

using gpu::testing::GpuTest;

struct Case {
  bool nv12;
  YuvColorSpace space;
  std::uint32_t width;
  std::uint32_t height;
};

std::vector<std::uint8_t> noise(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

class YuvGpuTest : public GpuTest, public ::testing::WithParamInterface<Case> {};

TEST_P(YuvGpuTest, MatchesTheCpuConversion) {
  const Case c = GetParam();
  const std::uint32_t cw = (c.width + 1) / 2;
  const std::uint32_t ch = (c.height + 1) / 2;
  const std::uint32_t y_stride = c.width + 3;  // strides wider than the rows
  const std::uint32_t uv_stride = (c.nv12 ? 2 * cw : cw) + 5;
  const auto y = noise(std::size_t{y_stride} * c.height, 1);
  const auto u = noise(std::size_t{uv_stride} * ch, 2);
  const auto v = noise(std::size_t{uv_stride} * ch, 3);

  std::vector<std::uint8_t> expected(std::size_t{c.width} * c.height * 4);
  if (c.nv12) {
    nv12_to_rgba(y, u, c.width, c.height, y_stride, uv_stride, expected, c.space);
  } else {
    yuv420p_to_rgba(y, u, v, c.width, c.height, y_stride, uv_stride, expected, c.space);
  }

  ASSERT_OK_AND_ASSIGN(auto pipelines, YuvConverterPipelines::create(*device));
  ASSERT_OK_AND_ASSIGN(auto converter, YuvToRgbaConverter::create(*device, pipelines));
  auto encoder = device->create_command_encoder("convert");
  auto out = c.nv12 ? converter.convert_nv12_to_encoder(*device, encoder, y, u, c.width, c.height, y_stride, uv_stride,
                                                        c.space)
                    : converter.convert_yuv420p_to_encoder(*device, encoder, y, u, v, c.width, c.height, y_stride,
                                                           uv_stride, c.space);
  ASSERT_TRUE(out.has_value()) << out.error().display();
  ASSERT_OK_AND_ASSIGN(auto commands, encoder.finish());
  ASSERT_OK(device->queue().submit(commands));
  ASSERT_OK_AND_ASSIGN(auto image, gpu::testing::read_back(*device, out->texture));

  int worst = 0;
  for (std::uint32_t py = 0; py < c.height; ++py) {
    for (std::uint32_t px = 0; px < c.width; ++px) {
      for (std::size_t k = 0; k < 4; ++k) {
        const int got = image.at(px, py)[k];
        const int want = expected[(std::size_t{py} * c.width + px) * 4 + k];
        worst = std::max(worst, std::abs(got - want));
      }
    }
  }
  EXPECT_LE(worst, 2) << "largest channel difference (of 255)";
}

constexpr YuvColorSpace k601L{YuvMatrix::Bt601, YuvRange::Limited};
constexpr YuvColorSpace k601F{YuvMatrix::Bt601, YuvRange::Full};
constexpr YuvColorSpace k709L{YuvMatrix::Bt709, YuvRange::Limited};
constexpr YuvColorSpace k709F{YuvMatrix::Bt709, YuvRange::Full};

INSTANTIATE_TEST_SUITE_P(Formats, YuvGpuTest,
                         ::testing::Values(Case{true, k601L, 64, 48}, Case{true, k709L, 320, 180},
                                           Case{true, k601F, 33, 17}, Case{true, k709F, 1, 1},
                                           Case{false, k601L, 320, 180}, Case{false, k709L, 35, 21},
                                           Case{false, k601F, 64, 2}, Case{false, k709F, 17, 33}));

class YuvConverterTest : public GpuTest {};

TEST_F(YuvConverterTest, GrowsInStepsOf64AndNeverShrinks) {
  ASSERT_OK_AND_ASSIGN(auto pipelines, YuvConverterPipelines::create(*device));
  ASSERT_OK_AND_ASSIGN(auto converter, YuvToRgbaConverter::create(*device, pipelines));
  EXPECT_EQ(converter.allocated_width(), 1920U);
  EXPECT_EQ(converter.allocated_height(), 1088U);
  ASSERT_OK(converter.ensure_texture_capacity(*device, 1280, 720));
  EXPECT_EQ(converter.allocated_height(), 1088U);
  ASSERT_OK(converter.ensure_texture_capacity(*device, 2560, 1440));
  EXPECT_EQ(converter.allocated_width(), 2560U);
  EXPECT_EQ(converter.allocated_height(), 1472U);
  ASSERT_OK(converter.ensure_texture_capacity(*device, 1920, 1600));
  EXPECT_EQ(converter.allocated_width(), 2560U);
  EXPECT_EQ(converter.allocated_height(), 1600U);
}

TEST_F(YuvConverterTest, RefusesBadPlanesAndStillTakesATurn) {
  ASSERT_OK_AND_ASSIGN(auto pipelines, YuvConverterPipelines::create(*device));
  ASSERT_OK_AND_ASSIGN(auto converter, YuvToRgbaConverter::create(*device, pipelines));
  const std::vector<std::uint8_t> y(64 * 32, 16), uv(64 * 16, 128);
  auto encoder = device->create_command_encoder("refused");
  const auto before = converter.current_output();
  auto stride = converter.convert_nv12_to_encoder(*device, encoder, y, uv, 64, 32, 63, 64, {});
  ASSERT_FALSE(stride.has_value());
  EXPECT_EQ(stride.error().display(), "Y plane stride too small: expected at least 64, got 63");
  EXPECT_NE(converter.current_output(), before);
  auto short_uv =
      converter.convert_nv12_to_encoder(*device, encoder, y, std::span(uv).first(uv.size() - 1), 64, 32, 64, 64, {});
  ASSERT_FALSE(short_uv.has_value());
  EXPECT_EQ(short_uv.error().display(), "UV plane size mismatch: expected 1024, got 1023");
  const std::vector<std::uint8_t> u(32 * 16, 128);
  auto small_u = converter.convert_yuv420p_to_encoder(*device, encoder, y, u, u, 64, 32, 64, 31, {});
  ASSERT_FALSE(small_u.has_value());
  EXPECT_EQ(small_u.error().plane, "U");
  auto short_v =
      converter.convert_yuv420p_to_encoder(*device, encoder, y, u, std::span(u).first(10), 64, 32, 64, 32, {});
  ASSERT_FALSE(short_v.has_value());
  EXPECT_EQ(short_v.error().plane, "V");
}

// A frame over the size limit would have been given textures of a fitted
// size while its planes keep their own size: it is refused, nothing copied.
TEST_F(YuvConverterTest, RefusesFramesOverTheLimit) {
  ASSERT_OK_AND_ASSIGN(auto pipelines, YuvConverterPipelines::create(*device));
  ASSERT_OK_AND_ASSIGN(auto converter, YuvToRgbaConverter::create(*device, pipelines));
  for (auto [w, h] : {std::pair{7682U, 2U}, std::pair{77000U, 100U}, std::pair{2U, 4322U}}) {
    const std::vector<std::uint8_t> y(std::size_t{w} * h, 16), uv(std::size_t{w} * h / 2 + w, 128);
    auto encoder = device->create_command_encoder("over");
    auto gpu = converter.convert_nv12_to_encoder(*device, encoder, y, uv, w, h, w, w, {});
    ASSERT_FALSE(gpu.has_value());
    EXPECT_EQ(gpu.error().kind, YuvConversionError::Kind::DimensionExceedsLimit);
    auto cpu = converter.convert_nv12_cpu(*device, y, uv, w, h, w, w, {});
    ASSERT_FALSE(cpu.has_value());
    EXPECT_EQ(cpu.error().display(),
              "resolution dimension (" + std::to_string(std::max(w, h)) + ") exceeds maximum allowed (7680)");
  }
  EXPECT_EQ(converter.allocated_width(), 1920U);
}

TEST_F(YuvConverterTest, CpuPathUploadsTheCpuResultAndOutputsAlternate) {
  ASSERT_OK_AND_ASSIGN(auto pipelines, YuvConverterPipelines::create(*device));
  ASSERT_OK_AND_ASSIGN(auto converter, YuvToRgbaConverter::create(*device, pipelines));
  const std::uint32_t w = 35, h = 21;
  const auto y = noise(std::size_t{w} * h, 4);
  const auto uv = noise(std::size_t{36} * 11, 5);
  std::vector<std::uint8_t> expected(std::size_t{w} * h * 4);
  nv12_to_rgba(y, uv, w, h, w, 36, expected, k709L);
  auto first = converter.convert_nv12_cpu(*device, y, uv, w, h, w, 36, k709L);
  ASSERT_TRUE(first.has_value());
  auto second = converter.convert_nv12_cpu(*device, y, uv, w, h, w, 36, k709L);
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(first->texture, second->texture);
  ASSERT_OK_AND_ASSIGN(auto image, gpu::testing::read_back(*device, first->texture));
  for (std::uint32_t py = 0; py < h; ++py) {
    ASSERT_EQ(0, std::memcmp(image.at(0, py), expected.data() + std::size_t{py} * w * 4, std::size_t{w} * 4));
  }
}

}  // namespace
}  // namespace rix::rendering
