#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "rix/rendering/cpu_yuv.h"

using namespace rix::rendering;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Frame {
  std::uint32_t w, h, y_stride, uv_stride;
  Bytes y, uv, u, v;
};

// A frame of random planes with padded strides; odd sizes carry
// ceil(w/2) x ceil(h/2) chroma.
Frame random_frame(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  std::mt19937 rng(seed);
  const std::uint32_t cw = (w + 1) / 2;
  const std::uint32_t ch = (h + 1) / 2;
  Frame f{w, h, w + 8, 2 * cw + 6, {}, {}, {}, {}};
  const auto fill = [&](Bytes& b, std::size_t n) {
    b.resize(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  };
  fill(f.y, std::size_t{f.y_stride} * h);
  fill(f.uv, std::size_t{f.uv_stride} * ch);
  fill(f.u, std::size_t{f.uv_stride} * ch);
  fill(f.v, std::size_t{f.uv_stride} * ch);
  return f;
}

std::array<std::uint8_t, 4> one_pixel(std::uint8_t y, std::uint8_t u, std::uint8_t v, YuvColorSpace space) {
  const Bytes yy(4, y);
  const Bytes uv{u, v};
  Bytes out(16, 0);
  nv12_to_rgba_simd_with_progress(yy, uv, 2, 2, 2, 2, out, space);
  Bytes slow(16, 0);
  nv12_to_rgba(yy, uv, 2, 2, 2, 2, slow, space);
  EXPECT_EQ(out, slow);
  return {out[0], out[1], out[2], out[3]};
}

}  // namespace

TEST(CpuYuv, KnownValuesPerColourSpace) {
  const YuvColorSpace bt709{YuvMatrix::Bt709, YuvRange::Limited};
  const YuvColorSpace full{YuvMatrix::Bt601, YuvRange::Full};
  struct Case {
    std::uint8_t y, u, v;
    YuvColorSpace space;
    std::array<std::uint8_t, 4> rgba;
  };
  const Case cases[] = {
      {16, 128, 128, kUntaggedColorSpace, {0, 0, 0, 255}},
      {235, 128, 128, kUntaggedColorSpace, {255, 255, 255, 255}},
      {255, 128, 128, kUntaggedColorSpace, {255, 255, 255, 255}},
      {81, 90, 240, kUntaggedColorSpace, {255, 0, 0, 255}},
      {16, 128, 128, bt709, {0, 0, 0, 255}},
      {235, 128, 128, bt709, {255, 255, 255, 255}},
      {0, 128, 128, full, {0, 0, 0, 255}},
      {255, 128, 128, full, {255, 255, 255, 255}},
  };
  for (const Case& c : cases) EXPECT_EQ(one_pixel(c.y, c.u, c.v, c.space), c.rgba) << int(c.y);
  // A BT.709 red read with its own matrix is red; read as BT.601 it is not.
  const auto red = one_pixel(63, 102, 240, bt709);
  EXPECT_GE(red[0], 253);
  EXPECT_LE(red[1], 2);
  EXPECT_LE(red[2], 2);
  const auto wrong = one_pixel(63, 102, 240, kUntaggedColorSpace);
  EXPECT_LE(wrong[0], 235);  // 21 too dark
}

TEST(CpuYuv, FastPathMatchesPerPixelForEveryLayout) {
  for (const auto& [w, h] : {std::pair{64U, 36U}, std::pair{33U, 17U}, std::pair{1U, 1U}, std::pair{1920U, 1080U},
                             std::pair{1919U, 1080U}, std::pair{1921U, 1081U}}) {
    const Frame f = random_frame(w, h, w * 7 + h);
    for (const YuvColorSpace space : {kUntaggedColorSpace, kRecordingColorSpace}) {
      Bytes fast(std::size_t{w} * h * 4, 1);
      Bytes slow(std::size_t{w} * h * 4, 2);
      auto progress = std::make_shared<ConversionProgress>();
      nv12_to_rgba_simd_with_progress(f.y, f.uv, w, h, f.y_stride, f.uv_stride, fast, space, progress);
      nv12_to_rgba(f.y, f.uv, w, h, f.y_stride, f.uv_stride, slow, space);
      EXPECT_EQ(fast, slow) << w << "x" << h;
      EXPECT_EQ(progress->rows_done.load(), h);
      progress = std::make_shared<ConversionProgress>();
      yuv420p_to_rgba_simd_with_progress(f.y, f.u, f.v, w, h, f.y_stride, f.uv_stride, fast, space, progress);
      yuv420p_to_rgba(f.y, f.u, f.v, w, h, f.y_stride, f.uv_stride, slow, space);
      EXPECT_EQ(fast, slow) << w << "x" << h;
      EXPECT_EQ(progress->rows_done.load(), h);
    }
  }
}

TEST(CpuYuv, OddSizeUsesTheLastChromaRowAndColumn) {
  // 3 x 3 grey luma; chroma 2 x 2 with the right column and bottom row red.
  const Bytes y(9, 81);
  const Bytes uv{128, 128, 90, 240, 90, 240, 90, 240};
  Bytes out(36, 0);
  auto progress = std::make_shared<ConversionProgress>();
  nv12_to_rgba_simd_with_progress(y, uv, 3, 3, 3, 4, out, kUntaggedColorSpace, progress);
  EXPECT_EQ(progress->rows_done.load(), 3U);  // validated: the fast path ran
  const auto px = [&](std::uint32_t x, std::uint32_t r) { return out[(r * 3 + x) * 4]; };
  EXPECT_LT(px(0, 0), 100);
  EXPECT_EQ(px(2, 0), 255);  // last column
  EXPECT_EQ(px(0, 2), 255);  // last row
  EXPECT_EQ(px(2, 2), 255);
}

TEST(CpuYuv, EmptyShortAndMissingPlanes) {
  const Frame f = random_frame(8, 8, 3);
  Bytes out(8 * 8 * 4, 7);
  auto progress = std::make_shared<ConversionProgress>();
  nv12_to_rgba_simd_with_progress(f.y, f.uv, 0, 8, f.y_stride, f.uv_stride, out, kUntaggedColorSpace, progress);
  EXPECT_EQ(out, Bytes(8 * 8 * 4, 7));
  EXPECT_EQ(progress->rows_done.load(), 0U);
  // A short output: the per-pixel path writes what fits.
  Bytes shorter(8 * 8 * 4 - 6, 7);
  Bytes full(8 * 8 * 4, 0);
  nv12_to_rgba_simd_with_progress(f.y, f.uv, 8, 8, f.y_stride, f.uv_stride, shorter, kUntaggedColorSpace, progress);
  nv12_to_rgba(f.y, f.uv, 8, 8, f.y_stride, f.uv_stride, full, kUntaggedColorSpace);
  EXPECT_EQ(progress->rows_done.load(), 0U);
  EXPECT_TRUE(std::equal(shorter.begin(), shorter.end() - 2, full.begin()));
  EXPECT_EQ(shorter[shorter.size() - 1], 7);  // the last pixel did not fit
  // Chroma missing its last row: grey chroma there.
  const Bytes uv_short(f.uv.begin(), f.uv.begin() + 3 * f.uv_stride);
  Bytes grey(8 * 8 * 4, 0);
  nv12_to_rgba_simd_with_progress(f.y, uv_short, 8, 8, f.y_stride, f.uv_stride, grey, kUntaggedColorSpace, progress);
  EXPECT_EQ(progress->rows_done.load(), 0U);
  for (std::uint32_t x = 0; x < 8; ++x) {
    const std::uint8_t* p = grey.data() + (7 * 8 + x) * 4;
    EXPECT_EQ(p[0], p[1]);
    EXPECT_EQ(p[1], p[2]);
  }
}

TEST(CpuYuv, CancelledBeforeTheCallConvertsNothing) {
  for (const std::uint32_t w : {640U, 1920U}) {
    const Frame f = random_frame(w, 1080, 5);
    Bytes out(std::size_t{w} * 1080 * 4, 9);
    auto progress = std::make_shared<ConversionProgress>();
    progress->cancelled = true;
    nv12_to_rgba_simd_with_progress(f.y, f.uv, w, 1080, f.y_stride, f.uv_stride, out, kUntaggedColorSpace, progress);
    EXPECT_EQ(progress->rows_done.load(), 0U);
    EXPECT_EQ(out, Bytes(out.size(), 9));
  }
}

TEST(CpuYuv, RowsPerChunk) {
  EXPECT_EQ(cpu_yuv_rows_per_chunk(1080, 8), 135U);
  EXPECT_EQ(cpu_yuv_rows_per_chunk(100, 8), 16U);
  EXPECT_GE(cpu_yuv_workers(), 1U);
}
