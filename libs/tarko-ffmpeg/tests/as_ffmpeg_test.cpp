#include "rix/tarko_ffmpeg/as_ffmpeg.h"

#include <numeric>

#include <gtest/gtest.h>
#include "rix/test_support/result.h"

namespace {

namespace tvk = rix::tarko_vazuzozevturekit;
using rix::tarko_ffmpeg::as_ffmpeg;
using rix::tarko_ffmpeg::AsFFmpegError;

constexpr auto kNv12 = static_cast<std::uint32_t>(tvk::PixelFormat::Nv12);
constexpr auto kBgra = static_cast<std::uint32_t>(tvk::PixelFormat::Bgra);

// A frame whose planes live in one numbered byte buffer.
tvk::VideoFrame numbered(std::uint32_t format, int w, int h, std::vector<std::pair<std::size_t, std::size_t>> layout) {
  std::size_t total = 0;
  for (auto [stride, rows] : layout) total += stride * rows;
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(total);
  std::iota(bytes->begin(), bytes->end(), std::uint8_t{1});
  std::vector<tvk::Plane> planes;
  std::size_t at = 0;
  for (auto [stride, rows] : layout) {
    planes.push_back(tvk::Plane{bytes->data() + at, stride, rows});
    at += stride * rows;
  }
  return tvk::VideoFrame(bytes, format, w, h, std::move(planes), {});
}

TEST(AsFFmpeg, CopiesNv12WithOddSizesCompletely) {
  // 5x3 NV12: three chroma pairs per row (the last covers one column) and
  // two chroma rows (the last covers one row); strides padded to 8.
  const auto frame = numbered(kNv12, 5, 3, {{8, 3}, {8, 2}});
  auto out = as_ffmpeg(frame);
  ASSERT_OK(out);
  const AVFrame* f = out->av();
  EXPECT_EQ(f->format, AV_PIX_FMT_NV12);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(f->data[0]) % 32, 0u);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) EXPECT_EQ(f->data[0][y * f->linesize[0] + x], frame.planes()[0].data[y * 8 + x]);
  }
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 6; ++x) EXPECT_EQ(f->data[1][y * f->linesize[1] + x], frame.planes()[1].data[y * 8 + x]);
  }
}

TEST(AsFFmpeg, CopiesBgraRows) {
  const auto frame = numbered(kBgra, 3, 2, {{16, 2}});
  auto out = as_ffmpeg(frame);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->av()->format, AV_PIX_FMT_BGRA);
  EXPECT_EQ(std::memcmp(out->av()->data[0] + out->av()->linesize[0], frame.planes()[0].data + 16, 12), 0);
}

TEST(AsFFmpeg, RefusesWhatCannotBeCopied) {
  using Kind = AsFFmpegError::Kind;
  struct Case {
    const char* what;
    tvk::VideoFrame frame;
    Kind kind;
  };
  const Case cases[] = {
      {"no pixels", tvk::VideoFrame(), Kind::NoImageBuffer},
      {"other format", numbered(0x79757679 /* 'yuvy' */, 4, 2, {{8, 2}}), Kind::UnsupportedFormat},
      {"luma stride below the width", numbered(kNv12, 6, 2, {{4, 2}, {6, 1}}), Kind::InvalidLayout},
      {"too few luma rows", numbered(kNv12, 4, 4, {{4, 3}, {4, 2}}), Kind::InvalidLayout},
      {"odd width's chroma pair missing", numbered(kNv12, 5, 2, {{5, 2}, {5, 1}}), Kind::InvalidLayout},
      {"odd height's chroma row missing", numbered(kNv12, 4, 3, {{4, 3}, {4, 1}}), Kind::InvalidLayout},
      {"no chroma plane", numbered(kNv12, 4, 2, {{4, 2}}), Kind::InvalidLayout},
      {"bgra stride below four bytes a pixel", numbered(kBgra, 4, 2, {{12, 2}}), Kind::InvalidLayout},
  };
  for (const auto& c : cases) {
    const auto r = as_ffmpeg(c.frame);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().kind, c.kind) << c.what;
  }
  EXPECT_EQ(as_ffmpeg(cases[1].frame).error().display(), "UnsupportedFormat(yuvy)");
}

}  // namespace
