#include "rix/rendering/surface_wait.h"

#include <atomic>

#include "rix/rendering/adapter_choice.h"
#include "rix/rt/task.h"

namespace rix::rendering {

std::uint64_t surface_frame_time_ns(std::uint32_t n, std::uint32_t d) {
  return std::uint64_t{n} * 1'000'000'000ULL / (d == 0 ? 1U : d);
}

asio::awaitable<std::expected<SurfaceFrame, RenderingError>> wait_for_submitted_surface(
    Surface surface, std::uint32_t width, std::uint32_t height, std::uint32_t n, std::uint32_t d,
    std::shared_ptr<gpu::Device> device, SurfaceWaitLimits limits, std::shared_ptr<SurfaceWaitStats> stats) {
  if (!stats) stats = std::make_shared<SurfaceWaitStats>();
  auto done = std::make_shared<std::atomic<bool>>(false);
  device->queue().on_submitted_work_done([done] { done->store(true); });
  const auto start = std::chrono::steady_clock::now();
  std::uint32_t polls = 0;
  for (;;) {
    if (done->load()) co_return SurfaceFrame{std::move(surface), surface_frame_time_ns(n, d), width, height, n};
    const auto limit = software_adapter_in_use() ? limits.software : limits.hardware;
    if (std::chrono::steady_clock::now() - start > limit) {
      surface.reset();
      co_return std::unexpected(RenderingError::buffer_mapping_wait_failed());
    }
    auto polled = device->poll();
    if (!polled) {
      surface.reset();
      co_return std::unexpected(RenderingError::device_poll_failed(polled.error().display()));
    }
    ++polls;
    stats->polls = polls;
    if (done->load()) continue;
    if (polls < 10) {
      ++stats->yields;
      auto yield = rt::yield_now();
      co_await std::move(yield);
    } else if (polls < 100) {
      ++stats->short_sleeps;
      auto pause = rt::sleep(std::chrono::microseconds(100));
      co_await std::move(pause);
    } else {
      ++stats->long_sleeps;
      auto pause = rt::sleep(std::chrono::milliseconds(1));
      co_await std::move(pause);
    }
  }
}

}  // namespace rix::rendering
