// The render session's pipelined readback on lavapipe: frames come out one
// call late, in order, none lost, the last one taken at the end; a larger
// frame while one is pending.
#include "rix/rendering/frame_pipeline.h"

#include "gpu_fixture.h"
#include "rix/rt/runtime.h"

namespace rix::rendering {
namespace {

using gpu::testing::GpuTest;

// Pixel (x, y) of frame n: (x, y, n, 255) as bytes.
std::vector<std::byte> pattern(std::uint32_t w, std::uint32_t h, std::uint32_t n) {
  std::vector<std::byte> v(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* p = v.data() + (std::size_t{y} * w + x) * 4;
      p[0] = std::byte(x & 0xff);
      p[1] = std::byte(y & 0xff);
      p[2] = std::byte(n & 0xff);
      p[3] = std::byte{255};
    }
  }
  return v;
}

void expect_frame(const RenderedFrame& f, std::uint32_t w, std::uint32_t h, std::uint32_t n) {
  ASSERT_EQ(f.width, w);
  ASSERT_EQ(f.height, h);
  EXPECT_EQ(f.frame_number, n);
  const auto want = pattern(w, h, n);
  for (std::uint32_t y = 0; y < h; ++y) {
    ASSERT_EQ(0, std::memcmp(f.data->data() + std::size_t{y} * f.padded_bytes_per_row,
                             want.data() + std::size_t{y} * w * 4, std::size_t{w} * 4))
        << "frame " << n << " row " << y;
  }
}

class FramePipelineTest : public GpuTest {
 protected:
  // "Renders" frame n: the finished texture gets frame n's pattern.
  gpu::CommandEncoder render(RenderSession& session, std::uint32_t n) {
    EXPECT_OK(session.update_texture_size(*device, size.width, size.height));
    EXPECT_OK(device->queue().write_texture(session.target(), pattern(size.width, size.height, n), size.width * 4));
    session.flip();
    return device->create_command_encoder("frame");
  }
  gpu::Extent size{70, 30};
};

TEST(FrameMaths, RowsAndTimes) {
  EXPECT_EQ(padded_bytes_per_row(1920), 7680U);
  EXPECT_EQ(padded_bytes_per_row(1366), 5632U);
  EXPECT_EQ(frame_target_time_ns(3, 0), 3'000'000'000ULL);
  EXPECT_EQ(frame_target_time_ns(1, 30), 33'333'333ULL);
}

TEST_F(FramePipelineTest, FramesComeOutInOrderAndTheLastAtTheEnd) {
  ASSERT_OK_AND_ASSIGN(auto session, RenderSession::create(*device, size.width, size.height));
  std::vector<RenderedFrame> out;
  for (std::uint32_t n = 0; n < 5; ++n) {
    auto done = finish_frame_readback(session, *device, {size.width, size.height, n, 30}, render(session, n));
    ASSERT_TRUE(done.has_value()) << done.error().display();
    EXPECT_EQ(done->first.has_value(), n > 0) << "frame " << n;
    if (done->first) out.push_back(*done->first);
  }
  EXPECT_EQ(session.readback()->next_buffer(), 2U);  // buffers 0, 1, 2, 0, 1 used
  auto last = session.take_pending_output(*device);
  ASSERT_TRUE(last.has_value());
  ASSERT_TRUE(last->has_value());
  out.push_back(**last);
  ASSERT_EQ(out.size(), 5U);
  for (std::uint32_t n = 0; n < 5; ++n) expect_frame(out[n], size.width, size.height, n);
  EXPECT_EQ(out[3].target_time_ns, 100'000'000ULL);
  auto none = session.take_pending_output(*device);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
}

// A larger frame while the smaller one is still pending used to be copied
// into the old, smaller buffers; now the pending frame is taken first.
TEST_F(FramePipelineTest, LargerFrameWhileOneIsPending) {
  ASSERT_OK_AND_ASSIGN(auto session, RenderSession::create(*device, size.width, size.height));
  ASSERT_OK_AND_ASSIGN(auto readback, PipelinedGpuReadback::create(*device, padded_bytes_per_row(70) * 30));
  session.readback() = std::move(readback);
  auto& r = *session.readback();
  ASSERT_TRUE(r.submit_readback(*device, session.finished(), {70, 30, 0, 30}, render(session, 0)).has_value());
  size = {300, 200};
  ASSERT_TRUE(r.submit_readback(*device, session.finished(), {300, 200, 1, 30}, render(session, 1)).has_value());
  EXPECT_GE(r.buffer_size(), std::uint64_t{padded_bytes_per_row(300)} * 200);
  auto first = r.take_output(*device);
  ASSERT_TRUE(first.has_value() && first->has_value());
  expect_frame(**first, 70, 30, 0);
  auto second = r.take_output(*device);
  ASSERT_TRUE(second.has_value() && second->has_value());
  expect_frame(**second, 300, 200, 1);
  EXPECT_FALSE(r.has_output());
}

// A render task waits without blocking its thread; a larger frame's early
// taken frame comes out before the pending one.
TEST_F(FramePipelineTest, AsyncWaitGivesTheFramesInOrder) {
  rt::Runtime runtime;
  ASSERT_OK_AND_ASSIGN(auto session, RenderSession::create(*device, size.width, size.height));
  ASSERT_OK_AND_ASSIGN(auto readback, PipelinedGpuReadback::create(*device, padded_bytes_per_row(70) * 30));
  session.readback() = std::move(readback);
  auto& r = *session.readback();
  ASSERT_TRUE(r.submit_readback(*device, session.finished(), {70, 30, 0, 30}, render(session, 0)).has_value());
  size = {90, 40};
  ASSERT_TRUE(r.submit_readback(*device, session.finished(), {90, 40, 1, 30}, render(session, 1)).has_value());
  auto early = r.take_early_output();
  ASSERT_TRUE(early.has_value() && early->has_value());
  expect_frame(**early, 70, 30, 0);
  auto pending = r.take_pending();
  ASSERT_TRUE(pending.has_value());
  EXPECT_FALSE(r.has_output());
  auto waited = runtime.handle().block_on(wait_for_readback(std::move(*pending), device));
  ASSERT_TRUE(waited.has_value());
  ASSERT_TRUE(waited->has_value()) << waited->error().display();
  expect_frame(**waited, 90, 40, 1);
}

// A GPU retry rebuilds the session: the frame still in flight is taken
// first, so the export does not lose it.
TEST_F(FramePipelineTest, RetryTakesTheFrameInFlightBeforeDroppingTheSession) {
  auto session = std::make_unique<RenderSession>(*RenderSession::create(*device, size.width, size.height));
  for (std::uint32_t n = 0; n < 2; ++n) {
    ASSERT_TRUE(finish_frame_readback(*session, *device, {size.width, size.height, n, 30}, render(*session, n)));
  }
  auto in_flight = session->take_pending_output(*device);
  session = std::make_unique<RenderSession>(*RenderSession::create(*device, size.width, size.height));
  ASSERT_TRUE(in_flight.has_value() && in_flight->has_value());
  expect_frame(**in_flight, size.width, size.height, 1);
  auto retried = finish_frame_readback(*session, *device, {size.width, size.height, 2, 30}, render(*session, 2));
  ASSERT_TRUE(retried.has_value());
  EXPECT_FALSE(retried->first.has_value());
}

// Through the frame loop too: smaller frames reuse the larger buffers.
TEST_F(FramePipelineTest, SizeChangesInTheLoopLoseNothing) {
  ASSERT_OK_AND_ASSIGN(auto session, RenderSession::create(*device, size.width, size.height));
  const gpu::Extent sizes[] = {{70, 30}, {257, 65}, {33, 9}, {257, 65}};
  std::vector<RenderedFrame> out;
  for (std::uint32_t n = 0; n < 4; ++n) {
    size = sizes[n];
    auto done = finish_frame_readback(session, *device, {size.width, size.height, n, 30}, render(session, n));
    ASSERT_TRUE(done.has_value()) << done.error().display();
    if (done->first) out.push_back(*done->first);
  }
  auto last = session.take_pending_output(*device);
  ASSERT_TRUE(last.has_value() && last->has_value());
  out.push_back(**last);
  ASSERT_EQ(out.size(), 4U);
  for (std::uint32_t n = 0; n < 4; ++n) expect_frame(out[n], sizes[n].width, sizes[n].height, n);
  EXPECT_EQ(session.readback()->buffer_size(), std::uint64_t{padded_bytes_per_row(257)} * 65);
}

}  // namespace
}  // namespace rix::rendering
