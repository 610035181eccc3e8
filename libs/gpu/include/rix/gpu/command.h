#pragma once
// Command encoders (Vulkan command buffers): render and compute passes,
// copies between buffers and textures. Commands run in the order they were
// encoded; the encoder puts a full barrier between passes and copies, so no
// command sees half of an earlier one's writes.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "rix/base/error.h"
#include "rix/gpu/pipeline.h"
#include "rix/gpu/resources.h"

namespace rix::gpu {

class CommandBuffer;

struct RenderPassDescriptor {
  std::string label;
  std::shared_ptr<Texture> target;
  // Clear to this colour first (RGBA, 0..1); nullopt keeps the contents.
  std::optional<std::array<float, 4>> clear;
};

class CommandEncoder {
 public:
  struct State;
  explicit CommandEncoder(std::shared_ptr<State> state) : state_(std::move(state)) {}
  CommandEncoder(CommandEncoder&&) noexcept = default;
  CommandEncoder& operator=(CommandEncoder&&) noexcept = default;
  ~CommandEncoder();

  // A render pass into `target`, full size. The viewport has a negative
  // height, so clip-space y points up (as in the design's shaders): (-1, -1)
  // is the bottom-left corner of the target, (1, 1) its top-right.
  void begin_render_pass(const RenderPassDescriptor& descriptor);
  void set_pipeline(const std::shared_ptr<RenderPipeline>& pipeline);
  void set_bind_group(std::uint32_t index, const std::shared_ptr<BindGroup>& group);
  void draw(std::uint32_t vertex_count, std::uint32_t instance_count = 1);
  void end_render_pass();

  void begin_compute_pass();
  void set_compute_pipeline(const std::shared_ptr<ComputePipeline>& pipeline);
  void set_compute_bind_group(std::uint32_t index, const std::shared_ptr<BindGroup>& group);
  void dispatch(std::uint32_t x, std::uint32_t y = 1, std::uint32_t z = 1);
  void end_compute_pass();

  // Rows of `bytes_per_row` bytes (a multiple of the texel size) from the
  // buffer's `offset` on.
  void copy_texture_to_buffer(const std::shared_ptr<Texture>& texture, const std::shared_ptr<Buffer>& buffer,
                              std::uint64_t offset, std::uint32_t bytes_per_row);
  void copy_buffer_to_texture(const std::shared_ptr<Buffer>& buffer, std::uint64_t offset, std::uint32_t bytes_per_row,
                              const std::shared_ptr<Texture>& texture);
  // The top-left width x height texels of `src` into the same place of `dst`
  // (same format; the region must fit both).
  void copy_texture_to_texture(const std::shared_ptr<Texture>& src, const std::shared_ptr<Texture>& dst,
                               std::uint32_t width, std::uint32_t height);
  void copy_buffer_to_buffer(const std::shared_ptr<Buffer>& src, std::uint64_t src_offset,
                             const std::shared_ptr<Buffer>& dst, std::uint64_t dst_offset, std::uint64_t size);

  // Ends encoding. A misuse found while encoding (a pass left open, a copy
  // out of bounds) is reported here.
  Result<CommandBuffer> finish();

 private:
  std::shared_ptr<State> state_;
};

// Encoded work, ready for Queue::submit.
class CommandBuffer {
 public:
  struct State;
  explicit CommandBuffer(std::shared_ptr<State> state) : state_(std::move(state)) {}
  const std::shared_ptr<State>& state() const { return state_; }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace rix::gpu
