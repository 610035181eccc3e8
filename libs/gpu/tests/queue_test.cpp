#include <atomic>
#include <cstring>
#include <numeric>

#include <gtest/gtest.h>

#include "gpu_fixture.h"
#include "solid_triangle_frag.spv.h"

namespace rix::gpu {
namespace {

using testing::GpuTest;

std::vector<std::byte> pattern(std::size_t n, std::uint8_t seed) {
  std::vector<std::byte> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = std::byte(static_cast<std::uint8_t>(i * 31 + seed));
  return v;
}

// Writes `data` into a device buffer through the queue and reads it back.
Result<std::vector<std::byte>> round_trip(Device& device, std::span<const std::byte> data) {
  auto gpu = device.create_buffer({"data", data.size(), buffer_usage::CopyDst | buffer_usage::CopySrc});
  auto out = device.create_buffer({"out", data.size(), buffer_usage::MapRead});
  if (!gpu || !out) return fail("buffers");
  if (auto w = device.queue().write_buffer(*gpu, 0, data); !w) return std::unexpected(w.error());
  auto encoder = device.create_command_encoder("copy");
  encoder.copy_buffer_to_buffer(*gpu, 0, *out, 0, data.size());
  auto commands = encoder.finish();
  if (!commands) return std::unexpected(commands.error());
  if (auto s = device.queue().submit(*commands); !s) return std::unexpected(s.error());
  auto bytes = device.map_read(*out, std::chrono::seconds(10));
  if (!bytes) return std::unexpected(bytes.error());
  return std::vector<std::byte>(bytes->begin(), bytes->end());
}

TEST_F(GpuTest, QueueWritesOfEverySizeArriveWhole) {
  // Small ones share the ring; 40 MiB is larger than the whole ring and gets
  // a buffer of its own; many 5 MiB ones wrap around it.
  for (std::size_t size : {std::size_t{4}, std::size_t{1000}, std::size_t{40} << 20}) {
    auto data = pattern(size, static_cast<std::uint8_t>(size));
    ASSERT_OK_AND_ASSIGN(auto back, round_trip(*device, data));
    EXPECT_EQ(back, data) << size;
  }
  for (int i = 0; i < 12; ++i) {
    auto data = pattern(std::size_t{5} << 20, static_cast<std::uint8_t>(i));
    ASSERT_OK_AND_ASSIGN(auto back, round_trip(*device, data));
    ASSERT_EQ(back, data) << i;
  }
}

TEST_F(GpuTest, SeveralWritesBeforeOneSubmitLandInOrder) {
  auto gpu = device->create_buffer({"data", 64, buffer_usage::CopyDst | buffer_usage::CopySrc});
  auto out = device->create_buffer({"out", 64, buffer_usage::MapRead});
  ASSERT_OK(gpu);
  ASSERT_OK(out);
  auto first = pattern(64, 1);
  auto second = pattern(16, 200);
  ASSERT_OK(device->queue().write_buffer(*gpu, 0, first));
  ASSERT_OK(device->queue().write_buffer(*gpu, 8, second));  // the later write wins where they overlap
  auto encoder = device->create_command_encoder("copy");
  encoder.copy_buffer_to_buffer(*gpu, 0, *out, 0, 64);
  ASSERT_OK_AND_ASSIGN(auto commands, encoder.finish());
  ASSERT_OK(device->queue().submit(commands));
  ASSERT_OK_AND_ASSIGN(auto bytes, device->map_read(*out, std::chrono::seconds(10)));
  auto expected = first;
  std::copy(second.begin(), second.end(), expected.begin() + 8);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), expected.begin()));
}

TEST_F(GpuTest, WritesOutsideTheBufferAreRefused) {
  auto gpu = device->create_buffer({"data", 16, buffer_usage::CopyDst});
  auto no_dst = device->create_buffer({"no dst", 16, buffer_usage::Uniform});
  ASSERT_OK(gpu);
  ASSERT_OK(no_dst);
  auto data = pattern(8, 0);
  EXPECT_THAT(device->queue().write_buffer(*gpu, 12, data), IsErrorOfKind(ErrorKind::InvalidInput));
  EXPECT_THAT(device->queue().write_buffer(*no_dst, 0, data), IsErrorOfKind(ErrorKind::InvalidInput));
}

TEST_F(GpuTest, ResourcesDroppedBeforeTheirWorkRunsStayUntilItIsDone) {
  {
    auto dropped = device->create_texture({"dropped", {16, 16}, TextureFormat::Rgba8Unorm, texture_usage::CopyDst});
    ASSERT_OK(dropped);
    auto written = device->create_buffer({"written", 64, buffer_usage::CopyDst});
    ASSERT_OK(written);
    ASSERT_OK(device->queue().write_buffer(*written, 0, pattern(64, 3)));
  }
  // The texture's first layout move and the buffer's write still run (the
  // validation layer would report a destroyed object).
  auto encoder = device->create_command_encoder("after");
  ASSERT_OK_AND_ASSIGN(auto commands, encoder.finish());
  ASSERT_OK_AND_ASSIGN(auto index, device->queue().submit(commands));
  ASSERT_OK(device->wait(index, std::chrono::seconds(10)));
  ASSERT_OK(device->poll());
}

TEST_F(GpuTest, SubmittedWorkDoneRunsFromAPollOnceTheWorkFinished) {
  std::atomic<int> calls = 0;
  auto encoder = device->create_command_encoder("empty");
  ASSERT_OK_AND_ASSIGN(auto commands, encoder.finish());
  ASSERT_OK_AND_ASSIGN(auto index, device->queue().submit(commands));
  EXPECT_EQ(index, 1U);
  device->queue().on_submitted_work_done([&] { ++calls; });
  ASSERT_OK(device->wait(index, std::chrono::seconds(10)));
  ASSERT_OK_AND_ASSIGN(auto outcome, device->poll());
  EXPECT_EQ(outcome, PollOutcome::QueueEmpty);
  EXPECT_EQ(calls.load(), 1);
  ASSERT_OK(device->poll());
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(GpuTest, PipelineCacheDataRoundTripsAndRejectedDataFallsBackToEmpty) {
  auto module = device->create_shader_module({"frag", test_shaders::solid_triangle_frag});
  ASSERT_OK(module);
  ASSERT_OK_AND_ASSIGN(auto cache, device->create_pipeline_cache({"Rix Pipeline Cache", {}, true}));
  auto data = cache->data();
  ASSERT_GE(data.size(), 32U);  // at least Vulkan's header
  ASSERT_OK(device->create_pipeline_cache({"again", data, true}));
  auto garbage = pattern(100, 9);
  ASSERT_OK_AND_ASSIGN(auto fallback, device->create_pipeline_cache({"garbage", garbage, true}));
  EXPECT_GE(fallback->data().size(), 32U);
}

struct FaultTest : GpuTest {
  std::shared_ptr<std::atomic<int>> fault = std::make_shared<std::atomic<int>>(0);
  FaultPoint point = FaultPoint::Poll;
  void SetUp() override {}
  void arm(FaultPoint p) {
    InstanceOptions options;
    options.fault_hook = [f = fault, p](FaultPoint at) -> std::optional<std::int32_t> {
      const int v = f->load();
      if (at == p && v != 0) return v;
      return std::nullopt;
    };
    open(std::move(options));
  }
};

TEST_F(FaultTest, WorkThatNeverFinishesTimesTheMapOut) {
  arm(FaultPoint::Submit);
  auto out = device->create_buffer({"out", 64, buffer_usage::MapRead});
  auto gpu = device->create_buffer({"data", 64, buffer_usage::CopySrc | buffer_usage::CopyDst});
  ASSERT_OK(out);
  ASSERT_OK(gpu);
  auto encoder = device->create_command_encoder("copy");
  encoder.copy_buffer_to_buffer(*gpu, 0, *out, 0, 64);
  ASSERT_OK_AND_ASSIGN(auto commands, encoder.finish());
  fault->store(VK_TIMEOUT);  // the work runs, its completion is never signalled
  ASSERT_OK(device->queue().submit(commands));
  fault->store(0);
  auto mapped = device->map_read(*out, std::chrono::milliseconds(50));
  EXPECT_THAT(mapped, IsErrorOfKind(ErrorKind::TimedOut));
  ASSERT_OK_AND_ASSIGN(auto outcome, device->poll());
  EXPECT_EQ(outcome, PollOutcome::WorkPending);
  // Later work signals past it, and then everything is done.
  auto next = device->create_command_encoder("next");
  ASSERT_OK_AND_ASSIGN(auto more, next.finish());
  ASSERT_OK_AND_ASSIGN(auto index, device->queue().submit(more));
  ASSERT_OK(device->wait(index, std::chrono::seconds(10)));
  ASSERT_OK(device->map_read(*out, std::chrono::seconds(1)));
}

TEST_F(FaultTest, RefusedSubmitDropsItsPendingWritesAndTheQueueGoesOn) {
  arm(FaultPoint::Submit);
  auto gpu = device->create_buffer({"data", 64, buffer_usage::CopyDst | buffer_usage::CopySrc});
  ASSERT_OK(gpu);
  ASSERT_OK(device->queue().write_buffer(*gpu, 0, pattern(64, 1)));
  auto encoder = device->create_command_encoder("refused");
  ASSERT_OK_AND_ASSIGN(auto commands, encoder.finish());
  fault->store(VK_ERROR_OUT_OF_DEVICE_MEMORY);
  EXPECT_FALSE(device->queue().submit(commands).has_value());
  fault->store(0);
  // Later writes record into fresh commands.
  auto data = pattern(64, 2);
  ASSERT_OK_AND_ASSIGN(auto back, round_trip(*device, data));
  EXPECT_EQ(back, data);
}

TEST_F(FaultTest, LostDeviceFailsEveryLaterCall) {
  arm(FaultPoint::Poll);
  ASSERT_OK(device->poll());
  fault->store(VK_ERROR_DEVICE_LOST);
  auto polled = device->poll();
  ASSERT_FALSE(polled.has_value());
  EXPECT_EQ(polled.error().kind(), ErrorKind::Io);
  EXPECT_THAT(polled.error().display(), ::testing::HasSubstr("device lost"));
  fault->store(0);
  EXPECT_TRUE(device->is_lost());
  auto encoder = device->create_command_encoder("after");
  ASSERT_OK_AND_ASSIGN(auto commands, encoder.finish());
  EXPECT_THAT(device->queue().submit(commands), IsErrorOfKind(ErrorKind::Io));
  EXPECT_THAT(device->poll(), IsErrorOfKind(ErrorKind::Io));
}

}  // namespace
}  // namespace rix::gpu
