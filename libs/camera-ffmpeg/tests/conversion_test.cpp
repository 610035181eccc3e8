// Sample buffers of the test camera and hand-made ones into FFmpeg frames:
// the frame number survives every format, odd NV12 sizes keep their last
// chroma pair and row, short buffers end in an error, and the fallback scaler
// warns once across threads.

#include "rix/camera_ffmpeg/conversion.h"

#include <thread>

#include <gtest/gtest.h>

#include "rix/camera_avfoundation/test_camera.h"
#include "rix/log/capture.h"
#include "rix/test_support/result.h"

namespace {

namespace cav = rix::camera_avfoundation;
using rix::camera_ffmpeg::sample_buf_as_ffmpeg;
using Kind = rix::camera_ffmpeg::SampleBufferConversionError::Kind;

cav::SampleBuffer make(std::uint32_t code, int w, int h, const std::vector<std::uint8_t>& data,
                       std::vector<cav::PlaneLayout> planes) {
  auto pool = cav::SampleBufferPool::create(data.size() + 1, 1, data.size() + 1);
  return *cav::copy_into_pool(*pool, data, code, w, h, std::move(planes), std::nullopt, 0);
}

TEST(Conversion, TheFrameNumberSurvivesEveryTestCameraFormat) {
  struct Case {
    std::uint32_t code;
    AVPixelFormat want;
  };
  for (auto [code, want] : {Case{cav::kYUYV, AV_PIX_FMT_YUYV422}, Case{cav::kNV12, AV_PIX_FMT_NV12},
                            Case{cav::kMJPG, AV_PIX_FMT_YUVJ422P}}) {
    ASSERT_OK_AND_ASSIGN(auto buffer, cav::make_test_picture(code, 1280, 720, 4242));
    auto frame = sample_buf_as_ffmpeg(buffer);
    ASSERT_TRUE(frame) << frame.error().display();
    EXPECT_EQ(frame->format(), want) << cav::code_text(code);
    EXPECT_EQ(frame->width(), 1280);
    EXPECT_EQ(frame->height(), 720);
    const AVFrame* f = frame->av();
    std::vector<std::uint8_t> luma(1280 * 720);
    for (int r = 0; r < 720; ++r) {
      for (int c = 0; c < 1280; ++c) {
        luma[static_cast<std::size_t>(r * 1280 + c)] =
            want == AV_PIX_FMT_YUYV422 ? f->data[0][r * f->linesize[0] + c * 2] : f->data[0][r * f->linesize[0] + c];
      }
    }
    EXPECT_EQ(cav::read_frame_number(luma, 1280, 1280, 720), 4242u) << cav::code_text(code);
  }
}

TEST(Conversion, Nv12WithOddSizesCopiesTheLastChromaPairAndRow) {
  const int w = 5;
  const int h = 3;
  auto planes = cav::plane_layout(cav::kNV12, w, h, 8, 0);  // padded rows of 8 bytes
  std::vector<std::uint8_t> data(planes[1].offset + planes[1].bytes_per_row * planes[1].height);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
  auto frame = sample_buf_as_ffmpeg(make(cav::kNV12, w, h, data, planes));
  ASSERT_TRUE(frame) << frame.error().display();
  const AVFrame* f = frame->av();
  EXPECT_EQ(f->color_range, AVCOL_RANGE_MPEG);
  EXPECT_EQ(f->data[0][2 * f->linesize[0] + 4], data[2 * 8 + 4]);
  // Chroma: 2 rows (the odd last luma row has its own) of 3 pairs.
  for (int r = 0; r < 2; ++r)
    for (int b = 0; b < 6; ++b)
      EXPECT_EQ(f->data[1][r * f->linesize[1] + b], data[planes[1].offset + static_cast<std::size_t>(r * 8 + b)]);
}

TEST(Conversion, BuffersThatAreTooShortOrMalformedAreErrors) {
  auto nv12 = cav::plane_layout(cav::kNV12, 6, 4, 6, 0);
  auto short_nv12 = sample_buf_as_ffmpeg(make(cav::kNV12, 6, 4, std::vector<std::uint8_t>(30), nv12));
  ASSERT_FALSE(short_nv12);
  EXPECT_EQ(short_nv12.error().kind, Kind::PlaneOutOfBounds);

  auto yu12 = cav::plane_layout(cav::kYU12, 4, 4, 4, 0);
  yu12.pop_back();
  auto two_planes = sample_buf_as_ffmpeg(make(cav::kYU12, 4, 4, std::vector<std::uint8_t>(64), yu12));
  ASSERT_FALSE(two_planes);
  EXPECT_EQ(two_planes.error().kind, Kind::TooFewPlanes);
  EXPECT_EQ(two_planes.error().display(), "Camera format 'YU12' needs 3 planes, found 2");

  const std::uint32_t odd = cav::v4l2_code('A', 'B', '\x01', 'D');
  auto unknown = sample_buf_as_ffmpeg(make(odd, 2, 2, std::vector<std::uint8_t>(8), {{0, 4, 2, 2}}));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "Unsupported camera format 'AB.D'");

  auto empty = sample_buf_as_ffmpeg(cav::SampleBuffer());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind, Kind::NoImageBuffer);

  std::vector<std::uint8_t> garbage(100, 0x42);
  auto bad_jpeg =
      sample_buf_as_ffmpeg(make(cav::kMJPG, 16, 16, garbage, cav::plane_layout(cav::kMJPG, 16, 16, 0, 100)));
  ASSERT_FALSE(bad_jpeg);
  EXPECT_EQ(bad_jpeg.error().kind, Kind::DecodeFailed);
}

TEST(Conversion, TheFallbackScalerWarnsOnceAcrossThreads) {
  rix::log::ScopedCapture logs;
  const int w = 8;
  const int h = 4;
  std::vector<std::uint8_t> grey16(static_cast<std::size_t>(w * h * 2), 0);
  for (std::size_t i = 1; i < grey16.size(); i += 2) grey16[i] = 0x80;  // half grey
  const auto buffer = make(cav::kY16, w, h, grey16, cav::plane_layout(cav::kY16, w, h, 0, 0));
  auto convert = [&] {
    for (int i = 0; i < 3; ++i) {
      auto frame = sample_buf_as_ffmpeg(buffer);
      ASSERT_TRUE(frame) << frame.error().display();
      EXPECT_EQ(frame->format(), AV_PIX_FMT_RGBA);
      EXPECT_NEAR(frame->av()->data[0][0], 128, 2);
      EXPECT_EQ(frame->av()->data[0][3], 255);
    }
  };
  std::thread a(convert);
  std::thread b(convert);
  a.join();
  b.join();
  EXPECT_EQ(logs->count("Using swscale fallback for camera format 'Y16 ' - this may impact performance"), 1u);
}

}  // namespace
