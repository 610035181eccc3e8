// Plane layouts (odd sizes included), bounds-checked plane reads, the pooled
// copy and the test camera's pictures.

#include "rix/camera_avfoundation/sample_buffer.h"

#include <gtest/gtest.h>

#include "rix/camera_avfoundation/test_camera.h"
#include "rix/test_support/result.h"

namespace {

namespace cav = rix::camera_avfoundation;

TEST(PlaneLayout, Nv12WithOddSizesKeepsTheLastChromaPair) {
  const auto planes = cav::plane_layout(cav::kNV12, 5, 3, 0, 0);
  ASSERT_EQ(planes.size(), 2u);
  EXPECT_EQ(planes[0].bytes_per_row, 5u);
  EXPECT_EQ(planes[1].offset, 15u);
  EXPECT_EQ(planes[1].bytes_per_row, 6u);  // three (U, V) pairs
  EXPECT_EQ(planes[1].height, 2u);
  EXPECT_EQ(planes[1].width, 3u);
  EXPECT_TRUE(cav::plane_layout(cav::kNV12, 0, 3, 0, 0).empty());
  EXPECT_TRUE(cav::plane_layout(cav::v4l2_code('A', 'B', 'C', 'D'), 4, 4, 0, 0).empty());
}

TEST(SampleBuffer, PlaneReadsStopAtTheFilledBytes) {
  ASSERT_OK_AND_ASSIGN(auto pool, cav::SampleBufferPool::create(64, 2, 1024));
  const std::vector<std::uint8_t> short_data(20, 7);  // NV12 5x3 needs 27
  auto buffer = cav::copy_into_pool(pool, short_data, cav::kNV12, 5, 3, cav::plane_layout(cav::kNV12, 5, 3, 0, 0),
                                    std::nullopt, 0);
  ASSERT_TRUE(buffer);
  ASSERT_TRUE(buffer->plane_data(0));
  EXPECT_EQ(buffer->plane_data(0)->size(), 15u);
  EXPECT_FALSE(buffer->plane_data(1));
  EXPECT_FALSE(buffer->plane_data(2));
}

TEST(SampleBufferPool, RefusesAtItsCeilingAndTakesBuffersBack) {
  ASSERT_OK_AND_ASSIGN(auto pool, cav::SampleBufferPool::create(100, 8, 250));
  const std::vector<std::uint8_t> data(100, 1);
  auto a = cav::copy_into_pool(pool, data, cav::kGREY, 10, 10, {}, std::nullopt, 0);
  auto b = cav::copy_into_pool(pool, data, cav::kGREY, 10, 10, {}, std::nullopt, 1);
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(cav::copy_into_pool(pool, data, cav::kGREY, 10, 10, {}, std::nullopt, 2));
  // Too large for a block.
  a.reset();
  EXPECT_FALSE(cav::copy_into_pool(pool, std::vector<std::uint8_t>(101), cav::kGREY, 10, 10, {}, std::nullopt, 3));
  EXPECT_TRUE(cav::copy_into_pool(pool, data, cav::kGREY, 10, 10, {}, std::nullopt, 4));
}

TEST(TestPicture, FrameNumberReadsBackFromRawFormats) {
  for (auto [code, w, h] : {std::tuple{cav::kNV12, 641u, 361u}, {cav::kYUYV, 1920u, 1080u}, {cav::kNV12, 64u, 8u}}) {
    ASSERT_OK_AND_ASSIGN(auto picture, cav::make_test_picture(code, w, h, 0xA5C3'0F01u));
    auto plane = picture.plane_data(0);
    ASSERT_TRUE(plane);
    if (code == cav::kYUYV) {
      std::vector<std::uint8_t> luma(w * h);
      for (std::size_t i = 0; i < luma.size(); ++i) luma[i] = (*plane)[i * 2];
      EXPECT_EQ(cav::read_frame_number(luma, w, w, h), 0xA5C3'0F01u);
    } else {
      EXPECT_EQ(cav::read_frame_number(*plane, picture.plane(0).bytes_per_row, w, h), 0xA5C3'0F01u);
    }
  }
}

TEST(FourccDisplay, V4l2CodesPrintInTheirOwnOrder) {
  EXPECT_EQ(cav::code_text(cav::kYUYV), "YUYV");
  EXPECT_EQ(cav::code_text(cav::kY16), "Y16 ");
  EXPECT_EQ(cav::fourcc_display(0x7F203041), ". 0A");
}

}  // namespace
