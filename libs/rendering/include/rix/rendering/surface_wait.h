#pragma once
// The wait for GPU work that fills a surface: registers for the queue's
// notice that everything submitted so far is done and polls the device
// without blocking until it arrives, yielding and then sleeping longer as
// the wait grows, and gives up after a limit (longer when the process renders
// in software).

#include <chrono>
#include <cstdint>
#include <memory>

#include <asio/awaitable.hpp>

#include "rix/gpu/device.h"
#include "rix/rendering/rendering_error.h"

namespace rix::rendering {

// The surface the GPU writes into, held by the wait (released on failure).
using Surface = std::shared_ptr<void>;

struct SurfaceFrame {
  Surface surface;
  std::uint64_t time_ns = 0;  // n * 1e9 / d, integer division; d = 0 counts as 1
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t n = 0;
};

struct SurfaceWaitLimits {
  std::chrono::nanoseconds hardware = std::chrono::seconds(10);
  std::chrono::nanoseconds software = std::chrono::seconds(60);
};

std::uint64_t surface_frame_time_ns(std::uint32_t n, std::uint32_t d);

// Counts of what the wait did (for tests).
struct SurfaceWaitStats {
  std::uint32_t polls = 0;
  std::uint32_t yields = 0;
  std::uint32_t short_sleeps = 0;  // 100 microseconds
  std::uint32_t long_sleeps = 0;   // 1 millisecond
};

asio::awaitable<std::expected<SurfaceFrame, RenderingError>> wait_for_submitted_surface(
    Surface surface, std::uint32_t width, std::uint32_t height, std::uint32_t n, std::uint32_t d,
    std::shared_ptr<gpu::Device> device, SurfaceWaitLimits limits = {},
    std::shared_ptr<SurfaceWaitStats> stats = nullptr);

}  // namespace rix::rendering
