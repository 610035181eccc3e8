#include "rix/media_frame/frame.h"

#include <gtest/gtest.h>

namespace rix::media_frame {
namespace {

TEST(FrameTest, SharedFramesKeepBuffersAliveUntilTheLastCopyGoes) {
  auto frame = Frame::allocate(AV_PIX_FMT_NV12, 64, 48);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->buffer_refs(), 1);
  Frame copy = frame->share();
  EXPECT_EQ(copy.av()->data[0], frame->av()->data[0]);
  EXPECT_EQ(frame->buffer_refs(), 2);
  *frame = Frame();
  EXPECT_EQ(copy.buffer_refs(), 1);
  copy.av()->data[0][0] = 7;  // still writable memory
  EXPECT_EQ(copy.width(), 64);
  EXPECT_EQ(copy.format(), AV_PIX_FMT_NV12);
}

TEST(FrameTest, PoolReusesReleasedBuffers) {
  auto pool = FramePool::create(AV_PIX_FMT_BGRA, 320, 240);
  ASSERT_TRUE(pool);
  std::uint8_t* first = nullptr;
  {
    auto f = (*pool)->get();
    ASSERT_TRUE(f);
    first = f->av()->data[0];
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first) % 32, 0u);
    EXPECT_GE(f->av()->linesize[0], 320 * 4);
  }
  auto again = (*pool)->get();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->av()->data[0], first);
}

TEST(FrameTest, InvalidPoolIsRefused) {
  EXPECT_FALSE(FramePool::create(AV_PIX_FMT_NONE, 10, 10));
  EXPECT_FALSE(FramePool::create(AV_PIX_FMT_NV12, 0, 10));
}

}  // namespace
}  // namespace rix::media_frame
