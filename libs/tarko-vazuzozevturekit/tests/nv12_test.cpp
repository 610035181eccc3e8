#include "rix/tarko_vazuzozevturekit/nv12.h"

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "rix/tarko_vazuzozevturekit/config.h"

namespace {

using rix::tarko_vazuzozevturekit::bgrx_to_nv12;
using rix::tarko_vazuzozevturekit::bgrx_to_nv12_portable;
using rix::tarko_vazuzozevturekit::ColorMatrix;
using rix::tarko_vazuzozevturekit::FrameInterval;
using rix::tarko_vazuzozevturekit::min_frame_interval;
using rix::tarko_vazuzozevturekit::Nv12Planes;

struct Nv12 {
  int w, h;
  std::vector<std::uint8_t> y, uv;
  Nv12(int width, int height)
      : w(width),
        h(height),
        y(static_cast<std::size_t>(w * h), 0xAA),
        uv(static_cast<std::size_t>(((w + 1) / 2 * 2) * ((h + 1) / 2)), 0xAA) {}
  Nv12Planes planes() { return Nv12Planes{y.data(), w, uv.data(), (w + 1) / 2 * 2}; }
};

std::vector<std::uint8_t> solid(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w * h * 4));
  for (std::size_t i = 0; i < px.size(); i += 4) {
    px[i] = b;
    px[i + 1] = g;
    px[i + 2] = r;
    px[i + 3] = 0x5A;  // the padding byte must not matter
  }
  return px;
}

TEST(Nv12, KnownColoursGiveTheirLimitedRangeValues) {
  struct Case {
    std::uint8_t r, g, b;
    ColorMatrix m;
    int y, u, v;
  };
  const Case cases[] = {
      {255, 255, 255, ColorMatrix::Bt709, 235, 128, 128}, {0, 0, 0, ColorMatrix::Bt709, 16, 128, 128},
      {255, 0, 0, ColorMatrix::Bt709, 63, 102, 240},      {0, 255, 0, ColorMatrix::Bt709, 173, 42, 26},
      {0, 0, 255, ColorMatrix::Bt709, 32, 240, 118},      {255, 0, 0, ColorMatrix::Bt601, 81, 90, 240},
  };
  for (const auto& c : cases) {
    // 35 wide: the vector path and the tail both run.
    const auto px = solid(35, 4, c.r, c.g, c.b);
    Nv12 out(35, 4);
    bgrx_to_nv12(px.data(), 35 * 4, 35, 4, out.planes(), c.m);
    for (std::uint8_t v : out.y) ASSERT_EQ(v, c.y) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    for (std::size_t i = 0; i < out.uv.size(); i += 2) {
      ASSERT_EQ(out.uv[i], c.u) << i;
      ASSERT_EQ(out.uv[i + 1], c.v) << i;
    }
  }
}

TEST(Nv12, VectorAndPortablePathsAgreeOnOddSizes) {
  std::mt19937 rng(7);
  for (const auto& [w, h] : {std::pair{1, 1}, {3, 3}, {17, 5}, {33, 9}, {1921, 1081}}) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w * h * 4));
    for (auto& b : px) b = static_cast<std::uint8_t>(rng());
    Nv12 a(w, h);
    Nv12 b(w, h);
    bgrx_to_nv12(px.data(), w * 4, w, h, a.planes());
    bgrx_to_nv12_portable(px.data(), w * 4, w, h, b.planes());
    EXPECT_EQ(a.y, b.y) << w << "x" << h;
    EXPECT_EQ(a.uv, b.uv) << w << "x" << h;
    // Every byte of both planes is written, the last odd column and row too.
    Nv12 c(w, h);
    std::fill(c.y.begin(), c.y.end(), 0);
    std::fill(c.uv.begin(), c.uv.end(), 0);
    bgrx_to_nv12(px.data(), w * 4, w, h, c.planes());
    EXPECT_EQ(a.y, c.y);
    EXPECT_EQ(a.uv, c.uv);
  }
}

TEST(Nv12, TheLastOddColumnAndRowAreAveragedWithThemselves) {
  // 3x3: the right column is red, the rest white; the bottom-right block
  // holds only the red pixel.
  std::vector<std::uint8_t> px = solid(3, 3, 255, 255, 255);
  for (int y = 0; y < 3; ++y) {
    px[static_cast<std::size_t>((y * 3 + 2) * 4) + 0] = 0;
    px[static_cast<std::size_t>((y * 3 + 2) * 4) + 1] = 0;
  }
  Nv12 out(3, 3);
  bgrx_to_nv12(px.data(), 12, 3, 3, out.planes());
  EXPECT_EQ(out.uv[2], 102);  // U of red
  EXPECT_EQ(out.uv[3], 240);  // V of red
  EXPECT_EQ(out.uv[4 + 2], 102);
  EXPECT_EQ(out.uv[4 + 3], 240);
}

TEST(FrameInterval, IsTheTruncatedMillisecondsOfTheRate) {
  EXPECT_EQ(min_frame_interval(60), (FrameInterval{16, 1000}));
  EXPECT_EQ(min_frame_interval(30), (FrameInterval{33, 1000}));
  EXPECT_EQ(min_frame_interval(24), (FrameInterval{41, 1000}));
  EXPECT_EQ(min_frame_interval(std::numeric_limits<float>::quiet_NaN()), (FrameInterval{0, 1000}));
  EXPECT_EQ(min_frame_interval(0).value, std::numeric_limits<std::int64_t>::max());
}

}  // namespace
