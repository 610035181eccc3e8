#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "rix/project/configuration.h"
#include "rix/rendering/duration.h"
#include "rix/rendering/rgba_to_nv12.h"
#include "rix/test_support/result.h"

using namespace rix::rendering;

namespace {

std::vector<std::uint8_t> solid(std::uint32_t w, std::uint32_t h, std::uint32_t stride, std::uint8_t r, std::uint8_t g,
                                std::uint8_t b) {
  std::vector<std::uint8_t> px(std::size_t{stride} * h, 0xEE);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = px.data() + std::size_t{y} * stride + x * 4;
      p[0] = r;
      p[1] = g;
      p[2] = b;
      p[3] = 255;
    }
  }
  return px;
}

struct Case {
  std::uint8_t r, g, b;
  YuvColorSpace space;
  std::uint8_t y, u, v;
};

}  // namespace

TEST(RgbaToNv12, KnownColoursPerColourSpace) {
  const YuvColorSpace bt709{YuvMatrix::Bt709, YuvRange::Limited};
  const YuvColorSpace full601{YuvMatrix::Bt601, YuvRange::Full};
  const Case cases[] = {
      {255, 255, 255, kUntaggedColorSpace, 234, 128, 128},  // the design's red weight of 65
      {0, 0, 0, kUntaggedColorSpace, 16, 128, 128},
      {255, 0, 0, kUntaggedColorSpace, 81, 90, 240},
      {255, 255, 255, bt709, 235, 128, 128},
      {0, 0, 0, bt709, 16, 128, 128},
      {255, 0, 0, bt709, 63, 102, 240},
      {255, 255, 255, full601, 255, 128, 128},
      {0, 0, 0, full601, 0, 128, 128},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> out;
    const auto src = solid(2, 2, 8, c.r, c.g, c.b);
    ASSERT_OK_AND_ASSIGN(const Nv12Layout layout, convert_rgba_to_nv12(src, 2, 2, 8, c.space, out));
    ASSERT_EQ(out.size(), 6U);
    EXPECT_EQ(layout.uv_stride, 2U);
    EXPECT_EQ(out[0], c.y) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    EXPECT_EQ(out[4], c.u) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    EXPECT_EQ(out[5], c.v) << int(c.r) << "," << int(c.g) << "," << int(c.b);
  }
}

TEST(RgbaToNv12, OddSizeSamplesTheLastRowAndColumn) {
  // 3 x 3 black, with a red last column and a red last row: the edge chroma
  // blocks must be red, not left unwritten.
  std::vector<std::uint8_t> src = solid(3, 3, 16, 0, 0, 0);
  for (std::uint32_t i = 0; i < 3; ++i) {
    for (auto [x, y] : {std::pair{2U, i}, std::pair{i, 2U}}) {
      std::uint8_t* p = src.data() + y * 16 + x * 4;
      p[0] = 255;
    }
  }
  std::vector<std::uint8_t> out(64, 0x55);
  ASSERT_OK_AND_ASSIGN(const Nv12Layout layout, convert_rgba_to_nv12(src, 3, 3, 16, kUntaggedColorSpace, out));
  EXPECT_EQ(layout.uv_stride, 4U);
  EXPECT_EQ(layout.uv_rows, 2U);
  ASSERT_EQ(out.size(), 9U + 8U);
  const std::uint8_t* uv = out.data() + 9;
  EXPECT_EQ(uv[0], 128);  // top-left block: black
  EXPECT_EQ(uv[1], 128);
  EXPECT_EQ(uv[2], 90);  // right column block: red
  EXPECT_EQ(uv[3], 240);
  EXPECT_EQ(uv[4], 90);  // bottom row blocks: red
  EXPECT_EQ(uv[6], 90);
}

TEST(RgbaToNv12, ShortSourceIsRefused) {
  std::vector<std::uint8_t> out{1, 2, 3};
  const std::vector<std::uint8_t> src(30);
  EXPECT_THAT(convert_rgba_to_nv12(src, 4, 2, 16, kUntaggedColorSpace, out),
              IsErrorOfKind(rix::ErrorKind::InvalidInput));
  EXPECT_THAT(convert_rgba_to_nv12(src, 4, 1, 8, kUntaggedColorSpace, out),
              IsErrorOfKind(rix::ErrorKind::InvalidInput));
  EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(ProjectDuration, TimelineWinsElseLongerOfRecordingsAndCamera) {
  rix::project::ProjectConfiguration project;
  const std::vector<double> segments{3.0, 4.0};
  EXPECT_EQ(get_duration(segments, std::nullopt, project), 7.0);
  EXPECT_EQ(get_duration(segments, 9.5, project), 9.5);
  EXPECT_EQ(get_duration(segments, 2.0, project), 7.0);
  EXPECT_EQ(get_duration({}, std::nullopt, project), 0.0);
  rix::project::TimelineConfiguration tl;
  tl.segments.push_back({0, 1.0, 0.0, 2.5});
  project.timeline = tl;
  EXPECT_EQ(get_duration(segments, 9.5, project), 2.5);
}
