#pragma once
// RGBA frames to NV12 for the encoder: on the GPU (one compute pass into a
// storage buffer, copied into one of two mapped buffers) or, on a software
// adapter, through the RGBA readback and the CPU conversion. Both give the
// same pixels in the stream's colour space: a Y plane, then ceil(h/2) rows of
// ceil(w/2) interleaved U/V pairs; the frame's layout gives the strides (the
// GPU path's rows are padded to whole 32-bit words, the CPU path's are
// tight). Output is pipelined one frame deep like the RGBA readback.
//
// The platform's zero-copy NV12 surfaces do not exist here: the surface ring
// reports itself unavailable and the readback output is used.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "rix/gpu/device.h"
#include "rix/rendering/color_space.h"
#include "rix/rendering/frame_pipeline.h"
#include "rix/rendering/rgba_to_nv12.h"

namespace rix::rendering {

// Frame vectors recycled between the render task and the encoder thread.
class Nv12BufferPool : public std::enable_shared_from_this<Nv12BufferPool> {
 public:
  static std::shared_ptr<Nv12BufferPool> create(std::size_t max_free = 8);
  // The first free vector with at least `min_size` capacity (emptied), or a
  // new one of exactly that capacity.
  std::vector<std::uint8_t> acquire(std::size_t min_size);
  // Keeps the vector while fewer than max_free are kept, else frees it.
  void give_back(std::vector<std::uint8_t> bytes);
  std::size_t free_count() const;

 private:
  explicit Nv12BufferPool(std::size_t max_free) : max_free_(max_free) {}
  mutable std::mutex mutex_;
  std::vector<std::vector<std::uint8_t>> free_;
  std::size_t max_free_;
};

// One frame's bytes; the vector goes back to its pool when the last holder
// lets go.
class PooledNv12Buffer {
 public:
  PooledNv12Buffer(std::vector<std::uint8_t> bytes, std::weak_ptr<Nv12BufferPool> pool)
      : bytes_(std::move(bytes)), pool_(std::move(pool)) {}
  ~PooledNv12Buffer();
  PooledNv12Buffer(const PooledNv12Buffer&) = delete;
  PooledNv12Buffer& operator=(const PooledNv12Buffer&) = delete;
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::weak_ptr<Nv12BufferPool> pool_;
};
using SharedNv12Buffer = std::shared_ptr<const PooledNv12Buffer>;

struct Nv12RenderedFrame {
  SharedNv12Buffer data;
  Nv12Layout layout;
  std::uint32_t frame_number = 0;
  std::uint64_t target_time_ns = 0;
};

enum class Nv12Path : std::uint8_t { Gpu, Cpu };

// The GPU path unless the process renders on a software adapter; the
// environment switch RIX_RENDER_FORCE_GPU_NV12=1 takes the GPU path there too
// (so CI on lavapipe covers it).
Nv12Path choose_nv12_path(bool software_adapter);
// Zero-copy NV12 surfaces: not available on this platform.
bool nv12_surface_ring_available();

class RgbaToNv12Converter {
 public:
  static Result<RgbaToNv12Converter> create(gpu::Device& device);

  // Records the conversion of `source` (frame.width x frame.height) and the
  // copy of its bytes into the next readback buffer. The output before it
  // must have been taken (take_pending).
  std::expected<void, RenderingError> record(gpu::Device& device, gpu::CommandEncoder& encoder,
                                             const std::shared_ptr<gpu::Texture>& source, const FrameTiming& frame,
                                             YuvColorSpace space);
  // The recorded output (waited for; the caller submitted it), or none.
  std::expected<std::optional<Nv12RenderedFrame>, RenderingError> take_pending(gpu::Device& device,
                                                                               Nv12BufferPool* pool);
  bool has_pending() const { return pending_.has_value(); }

 private:
  struct Pending {
    std::shared_ptr<gpu::Buffer> buffer;
    Nv12Layout layout;
    FrameTiming frame;
  };
  Status ensure_buffers(gpu::Device& device, std::uint64_t size);

  std::shared_ptr<gpu::ComputePipeline> pipeline_;
  std::shared_ptr<gpu::BindGroupLayout> layout_;
  std::shared_ptr<gpu::Buffer> params_;
  std::shared_ptr<gpu::Buffer> storage_;
  std::shared_ptr<gpu::Buffer> readback_[2];
  std::uint32_t next_readback_ = 0;
  std::shared_ptr<gpu::Texture> bound_source_;
  std::shared_ptr<gpu::BindGroup> bind_group_;
  std::optional<Pending> pending_;
};

// Ends an NV12 frame: takes the previous frame's NV12 output, submits this
// frame's passes (the encoder) with the conversion of the session's finished
// texture, and hands back the previous frame (none on the first).
std::expected<std::optional<Nv12RenderedFrame>, RenderingError> finish_nv12_frame(
    Nv12Path path, RgbaToNv12Converter& converter, RenderSession& session, gpu::Device& device,
    const FrameTiming& frame, YuvColorSpace space, gpu::CommandEncoder encoder, Nv12BufferPool* pool);
// The last frame still in flight (at the end, or before the session is
// dropped for a retry).
std::expected<std::optional<Nv12RenderedFrame>, RenderingError> take_pending_nv12(
    Nv12Path path, RgbaToNv12Converter& converter, RenderSession& session, gpu::Device& device, YuvColorSpace space,
    Nv12BufferPool* pool);

}  // namespace rix::rendering
