#include <stdlib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gpu_fixture.h"
#include "rix/log/capture.h"
#include "rix/rendering/adapter_choice.h"
#include "rix/rendering/readback.h"
#include "rix/rendering/shared_device.h"
#include "rix/rendering/surface_wait.h"
#include "rix/rt/runtime.h"

namespace rix::rendering {
namespace {

using gpu::testing::ValidationGuard;

gpu::InstanceOptions validated(gpu::FaultHook hook = {}) {
  gpu::InstanceOptions o;
  o.validation = true;
  o.fault_hook = std::move(hook);
  return o;
}

TEST(SharedDevice, FallsBackToLavapipeAndMarksTheProcessSoftware) {
  ValidationGuard guard;
  log::ScopedCapture capture;
  rt::Runtime runtime;
  auto made = runtime.handle().block_on(create_shared_device(validated()));
  ASSERT_TRUE(made.has_value());
  ASSERT_TRUE(made->has_value()) << (*made).error().display();
  const auto& shared = **made;
  EXPECT_TRUE(shared->is_software_adapter);
  EXPECT_EQ(shared->device->label(), "rix-rendering-device");
  EXPECT_EQ(shared->device->limits().max_texture_dimension_2d, 8192U);
  EXPECT_TRUE(shared->device->features().pipeline_cache);
  EXPECT_TRUE(software_adapter_in_use());
  EXPECT_EQ(capture->count("No hardware GPU adapter found, attempting software fallback"), 1U);
  auto used = capture->find("Using software adapter (CPU rendering - performance may be reduced)");
  ASSERT_TRUE(used.has_value());
  EXPECT_EQ(std::get<std::string>(*used->field("adapter_device_type")), "Cpu");
  EXPECT_EQ(std::get<std::string>(*used->field("adapter_backend")), "Vulkan");
}

TEST(SharedDevice, ForcedSoftwareLogsBothWarnings) {
  ValidationGuard guard;
  log::ScopedCapture capture;
  ::setenv("RIX_RENDER_FORCE_SOFTWARE_ADAPTER", "Yes", 1);
  auto made = create_shared_device_sync(validated());
  ::unsetenv("RIX_RENDER_FORCE_SOFTWARE_ADAPTER");
  ASSERT_TRUE(made.has_value()) << made.error().display();
  EXPECT_TRUE((*made)->is_software_adapter);
  EXPECT_EQ(capture->count("Software GPU adapter forced by RIX_RENDER_FORCE_SOFTWARE_ADAPTER"), 1U);
  EXPECT_EQ(capture->count("No hardware GPU adapter found, attempting software fallback"), 1U);
}

TEST(SharedDevice, AdapterThatFailsToOpenGivesTheDeviceRequestError) {
  ValidationGuard guard;
  auto made = create_shared_device_sync(validated([](gpu::FaultPoint p) -> std::optional<std::int32_t> {
    if (p == gpu::FaultPoint::CreateDevice) return VK_ERROR_INITIALIZATION_FAILED;
    return std::nullopt;
  }));
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().kind(), RenderingError::Kind::DeviceRequestFailed);
  EXPECT_THAT(made.error().display(), ::testing::HasSubstr("initialization failed"));
}

struct SurfaceWaitTest : ::testing::Test {
  ValidationGuard guard;
  rt::Runtime runtime;
  std::shared_ptr<std::atomic<int>> fault = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<SharedGpuDevice> shared;
  gpu::FaultPoint point = gpu::FaultPoint::Poll;

  void open(gpu::FaultPoint p) {
    auto made = create_shared_device_sync(validated([f = fault, p](gpu::FaultPoint at) -> std::optional<std::int32_t> {
      if (at == p && f->load() != 0) return f->load();
      return std::nullopt;
    }));
    ASSERT_TRUE(made.has_value()) << made.error().display();
    shared = *made;
  }
  Status submit_empty() {
    auto encoder = shared->device->create_command_encoder("work");
    auto commands = encoder.finish();
    if (!commands) return std::unexpected(commands.error());
    auto s = shared->queue.submit(*commands);
    if (!s) return std::unexpected(s.error());
    return {};
  }
  std::expected<SurfaceFrame, RenderingError> wait(Surface surface, SurfaceWaitLimits limits,
                                                   std::shared_ptr<SurfaceWaitStats> stats = nullptr) {
    auto r = runtime.handle().block_on(
        wait_for_submitted_surface(std::move(surface), 64, 32, 3, 30, shared->device, limits, std::move(stats)));
    EXPECT_TRUE(r.has_value());
    return std::move(*r);
  }
};

TEST_F(SurfaceWaitTest, FinishedWorkGivesTheFrame) {
  open(gpu::FaultPoint::Poll);
  ASSERT_OK(submit_empty());
  auto surface = std::make_shared<int>(7);
  auto frame = wait(surface, {});
  ASSERT_TRUE(frame.has_value()) << frame.error().display();
  EXPECT_EQ(frame->time_ns, 100'000'000U);
  EXPECT_EQ(frame->width, 64U);
  EXPECT_EQ(frame->height, 32U);
  EXPECT_EQ(frame->n, 3U);
  EXPECT_EQ(frame->surface, surface);
}

TEST_F(SurfaceWaitTest, WorkThatNeverFinishesTimesOutAndReleasesTheSurface) {
  open(gpu::FaultPoint::Submit);
  fault->store(VK_TIMEOUT);  // the work's completion is never signalled
  ASSERT_OK(submit_empty());
  fault->store(0);
  auto surface = std::make_shared<int>(7);
  std::weak_ptr<int> watch = surface;
  auto stats = std::make_shared<SurfaceWaitStats>();
  auto frame = wait(std::move(surface), {std::chrono::milliseconds(150), std::chrono::milliseconds(150)}, stats);
  ASSERT_FALSE(frame.has_value());
  EXPECT_EQ(frame.error().display(), "Failed to wait for buffer mapping");
  EXPECT_TRUE(watch.expired());
  // The back-off: nine yields, then 90 short sleeps, then long ones.
  EXPECT_EQ(stats->yields, 9U);
  EXPECT_EQ(stats->short_sleeps, 90U);
  EXPECT_GT(stats->long_sleeps, 0U);
}

TEST_F(SurfaceWaitTest, LostDeviceEndsTheWaitWithThePollError) {
  open(gpu::FaultPoint::Poll);
  auto encoder = shared->device->create_command_encoder("work");
  ASSERT_OK_AND_ASSIGN(auto commands, encoder.finish());
  ASSERT_OK(shared->queue.submit(commands));
  ASSERT_OK(shared->device->wait(1, std::chrono::seconds(5)));
  fault->store(VK_ERROR_DEVICE_LOST);
  auto frame = wait(std::make_shared<int>(1), {});
  ASSERT_FALSE(frame.has_value());
  EXPECT_EQ(frame.error().kind(), RenderingError::Kind::DevicePollFailed);
  EXPECT_THAT(frame.error().display(), ::testing::StartsWith("Failed to poll the GPU device: "));
  EXPECT_THAT(frame.error().display(), ::testing::HasSubstr("device lost"));
}

TEST_F(SurfaceWaitTest, ReadbackErrorsAreTheRenderersOwn) {
  struct Case {
    gpu::FaultPoint point;
    std::int32_t fault;
    std::string text;
  };
  const std::vector<Case> cases = {
      {gpu::FaultPoint::Submit, VK_TIMEOUT, "Failed to wait for buffer mapping"},
      {gpu::FaultPoint::Wait, VK_ERROR_DEVICE_LOST,
       "Failed to poll the GPU device: Polling the GPU device: device lost"},
      {gpu::FaultPoint::Wait, VK_ERROR_OUT_OF_HOST_MEMORY, "Error occurred when trying to async map a buffer"},
  };
  for (const auto& c : cases) {
    open(c.point);
    auto out = shared->device->create_buffer({"out", 64, gpu::buffer_usage::MapRead});
    auto src = shared->device->create_buffer({"src", 64, gpu::buffer_usage::CopySrc | gpu::buffer_usage::CopyDst});
    ASSERT_OK(out);
    ASSERT_OK(src);
    auto encoder = shared->device->create_command_encoder("copy");
    encoder.copy_buffer_to_buffer(*src, 0, *out, 0, 64);
    ASSERT_OK_AND_ASSIGN(auto commands, encoder.finish());
    if (c.point == gpu::FaultPoint::Submit) fault->store(c.fault);
    ASSERT_OK(shared->queue.submit(commands));
    fault->store(c.point == gpu::FaultPoint::Submit ? 0 : c.fault);
    auto bytes =
        read_mapped_buffer(*shared->device, *out, {std::chrono::milliseconds(50), std::chrono::milliseconds(50)});
    fault->store(0);
    ASSERT_FALSE(bytes.has_value()) << c.text;
    EXPECT_EQ(bytes.error().display(), c.text);
  }
}

}  // namespace
}  // namespace rix::rendering
