#pragma once
// The render session (two RGBA textures the passes alternate between, for
// one output size) and its pipelined RGBA readback: the finished texture of
// frame N is copied into one of three mapped buffers and submitted, and the
// CPU reads frame N when frame N + 1 is submitted (or at the end, when the
// last pending frame is taken).
//
// A frame larger than the buffers while a readback is still pending takes
// that readback first (its frame is kept for the caller) and then grows the
// buffers, so no copy ever runs past a buffer's end and no frame is lost.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "rix/gpu/device.h"
#include "rix/rendering/readiness.h"
#include "rix/rendering/rendering_error.h"

namespace rix::rendering {

// The size and timing of one output frame.
struct FrameTiming {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t frame_number = 0;
  std::uint32_t fps = 0;
};

// frame_number x 1e9 / fps in integers; an fps of 0 counts as 1.
std::uint64_t frame_target_time_ns(std::uint32_t frame_number, std::uint32_t fps);
// 4 x width raised to a multiple of 256.
std::uint32_t padded_bytes_per_row(std::uint32_t width);

struct RenderedFrame {
  std::shared_ptr<const std::vector<std::uint8_t>> data;  // RGBA rows of padded_bytes_per_row
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t padded_bytes_per_row = 0;
  std::uint32_t frame_number = 0;
  std::uint64_t target_time_ns = 0;
};

class PendingReadback {
 public:
  // Waits for the copy (the longer limit on a software adapter) and reads
  // the frame's bytes out of the buffer.
  std::expected<RenderedFrame, RenderingError> wait(gpu::Device& device) &&;

  const std::shared_ptr<gpu::Buffer>& buffer() const { return buffer_; }
  const FrameTiming& timing() const { return timing_; }

 private:
  friend class PipelinedGpuReadback;
  std::shared_ptr<gpu::Buffer> buffer_;
  std::optional<Phase> phase_;
  std::uint32_t padded_bytes_per_row_ = 0;
  FrameTiming timing_;
};

// The wait of a render task: polls the device without blocking, yielding and
// then sleeping 100 us and 1 ms between polls, until the copy is done (10 s,
// or 60 s on a software adapter), then reads the frame.
asio::awaitable<std::expected<RenderedFrame, RenderingError>> wait_for_readback(PendingReadback pending,
                                                                                std::shared_ptr<gpu::Device> device);

class PipelinedGpuReadback {
 public:
  static Result<PipelinedGpuReadback> create(gpu::Device& device, std::uint64_t buffer_size);

  // Copies the finished texture into the next buffer with the encoder,
  // submits it and leaves the readback pending.
  std::expected<void, RenderingError> submit_readback(gpu::Device& device,
                                                      const std::shared_ptr<gpu::Texture>& finished,
                                                      const FrameTiming& frame, gpu::CommandEncoder encoder);
  // Applies a deferred resize once nothing is pending.
  Status perform_resize_if_needed(gpu::Device& device);

  // For a render task that waits without blocking: a frame taken early by a
  // resize comes first, then the pending readback (see wait_for_readback).
  std::optional<std::expected<RenderedFrame, RenderingError>> take_early_output();
  std::optional<PendingReadback> take_pending();

  // The oldest frame not yet handed out: one taken early by a resize, else
  // the pending one (waited for). None when nothing is in flight.
  std::expected<std::optional<RenderedFrame>, RenderingError> take_output(gpu::Device& device);
  bool has_output() const { return pending_.has_value() || taken_early_.has_value(); }

  std::uint64_t buffer_size() const { return buffer_size_; }
  std::uint32_t next_buffer() const { return next_buffer_; }
  const std::shared_ptr<gpu::Buffer>& buffer(std::size_t i) const { return buffers_[i]; }

 private:
  Status make_buffers(gpu::Device& device, std::uint64_t size);

  std::uint64_t buffer_size_ = 0;
  std::uint32_t next_buffer_ = 0;
  std::uint64_t pending_size_ = 0;
  std::shared_ptr<gpu::Buffer> buffers_[3];
  std::optional<PendingReadback> pending_;
  std::optional<std::expected<RenderedFrame, RenderingError>> taken_early_;
  bool resize_pending_ = false;
  bool first_output_ = true;
};

class RenderSession {
 public:
  static Result<RenderSession> create(gpu::Device& device, std::uint32_t width, std::uint32_t height);
  // Recreates both textures when the size changed; the readback adapts at
  // its next submit.
  Status update_texture_size(gpu::Device& device, std::uint32_t width, std::uint32_t height);

  // The texture the next pass draws into, and the finished image of the last
  // frame (the other one). `flip` is called by a pass after drawing.
  const std::shared_ptr<gpu::Texture>& target() const { return textures_[current_target_]; }
  const std::shared_ptr<gpu::Texture>& finished() const { return textures_[1 - current_target_]; }
  void flip() { current_target_ = static_cast<std::uint8_t>(1 - current_target_); }

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::optional<PipelinedGpuReadback>& readback() { return readback_; }

  // The frame still in flight, taken before the session is dropped (at the
  // end of an export, or before a GPU retry rebuilds the session).
  std::expected<std::optional<RenderedFrame>, RenderingError> take_pending_output(gpu::Device& device);

 private:
  Status make_textures(gpu::Device& device, std::uint32_t width, std::uint32_t height);

  std::shared_ptr<gpu::Texture> textures_[2];
  std::optional<PipelinedGpuReadback> readback_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint8_t current_target_ = 1;
};

// Durations of one readback step: waiting for the previous frame, resizing
// the buffers, submitting.
struct ReadbackTimings {
  std::chrono::nanoseconds wait{0};
  std::chrono::nanoseconds resize{0};
  std::chrono::nanoseconds submit{0};
};

// Ends an RGBA frame: takes the previous frame, submits this one's passes
// (the encoder) with the copy of the session's finished texture, and hands
// back the previous frame (none on a session's first frame).
std::expected<std::pair<std::optional<RenderedFrame>, ReadbackTimings>, RenderingError> finish_frame_readback(
    RenderSession& session, gpu::Device& device, const FrameTiming& frame, gpu::CommandEncoder encoder);

}  // namespace rix::rendering
