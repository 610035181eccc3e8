#include "rix/enc_ffmpeg/video/videotoolbox_hw.h"

#include <gtest/gtest.h>

namespace rix::enc_ffmpeg::video::videotoolbox_hw {
namespace {

TEST(VideoToolboxHwFrames, ErrorTexts) {
  EXPECT_EQ(HwFramesError(HwFramesError::Kind::DeviceCreate).display(),
            "Failed to create VideoToolbox hardware device context");
  EXPECT_EQ(HwFramesError(HwFramesError::Kind::FramesAlloc).display(),
            "Failed to allocate VideoToolbox hardware frames context");
  EXPECT_EQ(HwFramesError(HwFramesError::Kind::Wrap).display(), "Failed to wrap CVPixelBuffer into an AVFrame");
  EXPECT_EQ(HwFramesError(HwFramesError::Kind::FramesInit, AVERROR(EINVAL)).display(),
            "Failed to initialize VideoToolbox hardware frames context: Invalid argument");
}

TEST(VideoToolboxHwFrames, WrapsFramesWhenADeviceOpens) {
  auto pool = VideoToolboxHwFrames::create(64, 48);
  if (!pool) {
    EXPECT_EQ(pool.error().kind(), HwFramesError::Kind::DeviceCreate);
    GTEST_SKIP() << "no VAAPI device: " << pool.error().display();
  }
  EXPECT_EQ((*pool)->wrap_pixel_buffer(nullptr).error().display(), "Failed to wrap CVPixelBuffer into an AVFrame");
  auto src = media_frame::Frame::allocate(AV_PIX_FMT_NV12, 64, 48);
  ASSERT_TRUE(src);
  auto hw = (*pool)->wrap_pixel_buffer(&*src);
  ASSERT_TRUE(hw);
  EXPECT_EQ(src->buffer_refs(), 2);  // the surface keeps the captured frame alive
  hw->reset();
  EXPECT_EQ(src->buffer_refs(), 1);
}

}  // namespace
}  // namespace rix::enc_ffmpeg::video::videotoolbox_hw
