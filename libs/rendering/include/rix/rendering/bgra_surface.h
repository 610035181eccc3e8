#pragma once
// The finished RGBA image of a render session as a BGRA surface for the
// preview (and a later swapchain): one full-screen pass into a B8G8R8A8
// target (the target's format swaps the channels), copied into a surface from
// a ring of host-visible buffers. A surface stays the consumer's while it
// holds it; the ring grows to 12 surfaces and then waits (1 ms steps, 2 s)
// for one to come back. Steady state creates no GPU object per frame.

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "rix/gpu/device.h"
#include "rix/rendering/rendering_error.h"

namespace rix::rendering {

struct BgraSurface {
  std::shared_ptr<gpu::Buffer> buffer;  // rows of bytes_per_row: B, G, R, A
  std::uint32_t bytes_per_row = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t frame_number = 0;
  std::uint32_t fps = 0;
};

// Waits for the work that wrote the surface and gives its bytes.
std::expected<std::span<const std::byte>, RenderingError> read_bgra_surface(gpu::Device& device,
                                                                            const BgraSurface& surface);

class RgbaToBgraSurfaceConverter {
 public:
  static constexpr std::size_t kAllocationThreshold = 12;
  static constexpr int kThresholdStatus = -6689;

  static std::expected<RgbaToBgraSurfaceConverter, RenderingError> create(gpu::Device& device);

  // A new target and an empty ring when the size changed.
  std::expected<void, RenderingError> ensure_pixel_buffer_pool(gpu::Device& device, std::uint32_t width,
                                                               std::uint32_t height);
  // The cached bind group of a source texture (the last two are kept).
  std::expected<std::shared_ptr<gpu::BindGroup>, RenderingError> source_bind_group(
      gpu::Device& device, const std::shared_ptr<gpu::Texture>& source);
  // Records the blit of `source` (width x height) into a free surface; the
  // caller submits the encoder.
  std::expected<BgraSurface, RenderingError> blit_to_surface(gpu::Device& device, gpu::CommandEncoder& encoder,
                                                             const std::shared_ptr<gpu::Texture>& source,
                                                             std::uint32_t width, std::uint32_t height,
                                                             std::uint32_t frame_number, std::uint32_t fps);

  std::size_t surface_count() const { return ring_.size(); }
  // How long an exhausted ring is waited for (2 s).
  void set_pool_wait(std::chrono::milliseconds wait) { pool_wait_ = wait; }

 private:
  std::shared_ptr<gpu::RenderPipeline> pipeline_;
  std::shared_ptr<gpu::BindGroupLayout> layout_;
  std::shared_ptr<gpu::Texture> target_;
  // A surface is free once no consumer holds its lease (the GPU layer's own
  // references to work in flight do not count).
  struct Lease {
    std::shared_ptr<gpu::Buffer> buffer;
  };
  struct RingEntry {
    std::shared_ptr<gpu::Buffer> buffer;
    std::weak_ptr<Lease> lease;
  };
  std::vector<RingEntry> ring_;
  std::vector<std::pair<std::shared_ptr<gpu::Texture>, std::shared_ptr<gpu::BindGroup>>> source_groups_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::chrono::milliseconds pool_wait_{2000};
};

}  // namespace rix::rendering
