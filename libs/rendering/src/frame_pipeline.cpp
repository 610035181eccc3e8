#include "rix/rendering/frame_pipeline.h"

#include <cstring>

#include "rix/rendering/readback.h"
#include "rix/rendering/surface_wait.h"

namespace rix::rendering {

namespace {

using Clock = std::chrono::steady_clock;

// A GPU-layer failure while recording or submitting (a lost device).
RenderingError gpu_failure(const Error& e) { return RenderingError::device_poll_failed(e.display()); }

}  // namespace

std::uint64_t frame_target_time_ns(std::uint32_t frame_number, std::uint32_t fps) {
  return std::uint64_t{frame_number} * 1'000'000'000ULL / (fps == 0 ? 1U : fps);
}

std::uint32_t padded_bytes_per_row(std::uint32_t width) {
  const std::uint32_t row = width * 4;
  return row + (256 - row % 256) % 256;
}

std::expected<RenderedFrame, RenderingError> PendingReadback::wait(gpu::Device& device) && {
  auto bytes = read_mapped_buffer(device, buffer_);
  if (!bytes) return std::unexpected(bytes.error());
  const std::uint64_t size = std::uint64_t{padded_bytes_per_row_} * timing_.height;
  if (size == 0 || size > bytes->size()) return std::unexpected(RenderingError::buffer_mapping_wait_failed());
  auto data = std::make_shared<std::vector<std::uint8_t>>();
  data->reserve(size + 24);
  data->resize(size);
  std::memcpy(data->data(), bytes->data(), size);
  if (phase_) phase_->finish("frame_ready");
  return RenderedFrame{std::move(data),      timing_.width,
                       timing_.height,       padded_bytes_per_row_,
                       timing_.frame_number, frame_target_time_ns(timing_.frame_number, timing_.fps)};
}

asio::awaitable<std::expected<RenderedFrame, RenderingError>> wait_for_readback(PendingReadback pending,
                                                                                std::shared_ptr<gpu::Device> device) {
  const FrameTiming frame = pending.timing();
  auto waited =
      wait_for_submitted_surface(pending.buffer(), frame.width, frame.height, frame.frame_number, frame.fps, device);
  auto done = co_await std::move(waited);
  if (!done) co_return std::unexpected(done.error());
  co_return std::move(pending).wait(*device);
}

std::optional<std::expected<RenderedFrame, RenderingError>> PipelinedGpuReadback::take_early_output() {
  auto early = std::move(taken_early_);
  taken_early_.reset();
  return early;
}

std::optional<PendingReadback> PipelinedGpuReadback::take_pending() {
  auto pending = std::move(pending_);
  pending_.reset();
  return pending;
}

Result<PipelinedGpuReadback> PipelinedGpuReadback::create(gpu::Device& device, std::uint64_t buffer_size) {
  PipelinedGpuReadback r;
  if (auto s = r.make_buffers(device, buffer_size); !s) return std::unexpected(s.error());
  return r;
}

Status PipelinedGpuReadback::make_buffers(gpu::Device& device, std::uint64_t size) {
  std::shared_ptr<gpu::Buffer> made[3];
  for (auto& b : made) {
    auto buffer = device.create_buffer(
        {"Pipelined Readback Buffer", size, gpu::buffer_usage::MapRead | gpu::buffer_usage::CopyDst});
    if (!buffer) return std::unexpected(buffer.error());
    b = *buffer;
  }
  for (int i = 0; i < 3; ++i) buffers_[i] = std::move(made[i]);
  buffer_size_ = size;
  next_buffer_ = 0;
  return {};
}

std::expected<void, RenderingError> PipelinedGpuReadback::submit_readback(gpu::Device& device,
                                                                          const std::shared_ptr<gpu::Texture>& finished,
                                                                          const FrameTiming& frame,
                                                                          gpu::CommandEncoder encoder) {
  std::optional<Phase> phase;
  if (first_output_) {
    first_output_ = false;
    phase = Phase::start("rgba.first_output");
  }
  const std::uint32_t row = padded_bytes_per_row(frame.width);
  const std::uint64_t needed = std::uint64_t{row} * frame.height;
  if (buffer_size_ < needed) {
    if (pending_) {
      // The frame would not fit the buffers the pending readback still
      // uses: that readback is taken now (its frame kept for the caller).
      PendingReadback pending = std::move(*pending_);
      pending_.reset();
      taken_early_ = std::move(pending).wait(device);
    }
    if (auto s = make_buffers(device, needed); !s) return std::unexpected(gpu_failure(s.error()));
    resize_pending_ = false;
    pending_size_ = 0;
  }
  auto buffer = buffers_[next_buffer_];
  next_buffer_ = (next_buffer_ + 1) % 3;
  encoder.copy_texture_to_buffer(finished, buffer, 0, row);
  auto commands = encoder.finish();
  if (!commands) return std::unexpected(gpu_failure(commands.error()));
  if (auto s = device.queue().submit(*commands); !s) return std::unexpected(gpu_failure(s.error()));
  PendingReadback next;
  next.buffer_ = std::move(buffer);
  next.phase_ = std::move(phase);
  next.padded_bytes_per_row_ = row;
  next.timing_ = frame;
  pending_ = std::move(next);
  return {};
}

Status PipelinedGpuReadback::perform_resize_if_needed(gpu::Device& device) {
  if (!resize_pending_ || pending_) return {};
  if (auto s = make_buffers(device, pending_size_); !s) return s;
  resize_pending_ = false;
  pending_size_ = 0;
  return {};
}

std::expected<std::optional<RenderedFrame>, RenderingError> PipelinedGpuReadback::take_output(gpu::Device& device) {
  if (taken_early_) {
    auto frame = std::move(*taken_early_);
    taken_early_.reset();
    if (!frame) return std::unexpected(frame.error());
    return std::optional<RenderedFrame>(std::move(*frame));
  }
  if (!pending_) return std::optional<RenderedFrame>();
  PendingReadback pending = std::move(*pending_);
  pending_.reset();
  auto frame = std::move(pending).wait(device);
  if (!frame) return std::unexpected(frame.error());
  return std::optional<RenderedFrame>(std::move(*frame));
}

Result<RenderSession> RenderSession::create(gpu::Device& device, std::uint32_t width, std::uint32_t height) {
  auto phase = Phase::start("frame.session");
  RenderSession session;
  if (auto s = session.make_textures(device, width, height); !s) return std::unexpected(s.error());
  phase.finish("returned");
  return session;
}

Status RenderSession::make_textures(gpu::Device& device, std::uint32_t width, std::uint32_t height) {
  using namespace gpu::texture_usage;
  std::shared_ptr<gpu::Texture> made[2];
  for (auto& t : made) {
    auto texture = device.create_texture({"Intermediate Texture",
                                          {width, height},
                                          gpu::TextureFormat::Rgba8Unorm,
                                          CopySrc | CopyDst | TextureBinding | RenderAttachment});
    if (!texture) return std::unexpected(texture.error());
    t = *texture;
  }
  textures_[0] = std::move(made[0]);
  textures_[1] = std::move(made[1]);
  width_ = width;
  height_ = height;
  return {};
}

Status RenderSession::update_texture_size(gpu::Device& device, std::uint32_t width, std::uint32_t height) {
  if (width == width_ && height == height_) return {};
  return make_textures(device, width, height);
}

std::expected<std::optional<RenderedFrame>, RenderingError> RenderSession::take_pending_output(gpu::Device& device) {
  if (!readback_) return std::optional<RenderedFrame>();
  return readback_->take_output(device);
}

std::expected<std::pair<std::optional<RenderedFrame>, ReadbackTimings>, RenderingError> finish_frame_readback(
    RenderSession& session, gpu::Device& device, const FrameTiming& frame, gpu::CommandEncoder encoder) {
  ReadbackTimings timings;
  auto& readback = session.readback();
  if (!readback) {
    auto made = PipelinedGpuReadback::create(device, std::uint64_t{padded_bytes_per_row(frame.width)} * frame.height);
    if (!made) return std::unexpected(gpu_failure(made.error()));
    readback = std::move(*made);
  }
  auto t0 = Clock::now();
  auto previous = readback->take_output(device);
  if (!previous) return std::unexpected(previous.error());
  auto t1 = Clock::now();
  if (auto s = readback->perform_resize_if_needed(device); !s) return std::unexpected(gpu_failure(s.error()));
  auto t2 = Clock::now();
  if (auto s = readback->submit_readback(device, session.finished(), frame, std::move(encoder)); !s) {
    return std::unexpected(s.error());
  }
  auto t3 = Clock::now();
  timings.wait = t1 - t0;
  timings.resize = t2 - t1;
  timings.submit = t3 - t2;
  return std::pair{std::move(*previous), timings};
}

}  // namespace rix::rendering
