#include "rix/media_frame/bounded_pool.h"

#include <gtest/gtest.h>

#include "rix/test_support/result.h"

namespace {

using rix::media_frame::BoundedFramePool;
using rix::media_frame::Frame;

TEST(BoundedFramePool, TheByteCeilingLimitsFramesOutAtATime) {
  // 1080p NV12 is about 3 MiB: 10 MiB allow three frames though eight are asked for.
  ASSERT_OK_AND_ASSIGN(auto pool, BoundedFramePool::create(AV_PIX_FMT_NV12, 1920, 1080, 8, 10u << 20));
  EXPECT_EQ(pool.capacity(), 3u);
  std::vector<Frame> out;
  for (int i = 0; i < 3; ++i) {
    auto f = pool.try_get();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->width(), 1920);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(f->av()->data[0]) % 32, 0u);
    out.push_back(std::move(*f));
  }
  EXPECT_FALSE(pool.try_get());
  // A shared copy keeps the buffer out; dropping the last reference returns it.
  Frame copy = out[0].share();
  out.erase(out.begin());
  EXPECT_FALSE(pool.try_get());
  copy = Frame();
  EXPECT_EQ(pool.in_use(), 2u);
  EXPECT_TRUE(pool.try_get());
}

TEST(BoundedFramePool, AlwaysAllowsOneFrameAndFramesMayOutliveThePool) {
  Frame kept;
  {
    ASSERT_OK_AND_ASSIGN(auto pool, BoundedFramePool::create(AV_PIX_FMT_BGRA, 64, 64, 4, 1));
    EXPECT_EQ(pool.capacity(), 1u);
    auto f = pool.try_get();
    ASSERT_TRUE(f);
    kept = std::move(*f);
    EXPECT_FALSE(pool.try_get());
  }
  kept.av()->data[0][0] = 1;  // still valid memory after the pool is gone
  kept = Frame();
}

}  // namespace
