#include "rix/rendering/nv12_output.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "rgba_to_nv12_comp.spv.h"
#include "rix/rendering/readback.h"

namespace rix::rendering {

namespace {

RenderingError gpu_failure(const Error& e) { return RenderingError::device_poll_failed(e.display()); }

struct alignas(16) Params {
  std::uint32_t size[4];
  std::int32_t ky[4];
  std::int32_t ku[4];
  std::int32_t kv[4];
  std::int32_t kc[4];
};
static_assert(sizeof(Params) == 80);

std::uint32_t align4(std::uint32_t v) { return (v + 3) & ~3U; }

// The GPU path's layout: both strides whole words.
Nv12Layout gpu_layout(std::uint32_t width, std::uint32_t height) {
  Nv12Layout layout = Nv12Layout::of(width, height);
  layout.y_stride = align4(width);
  layout.uv_stride = align4(layout.uv_stride);
  return layout;
}

std::vector<std::uint8_t> take_vector(Nv12BufferPool* pool, std::size_t size) {
  return pool ? pool->acquire(size) : std::vector<std::uint8_t>();
}

SharedNv12Buffer wrap(Nv12BufferPool* pool, std::vector<std::uint8_t> bytes) {
  return std::make_shared<const PooledNv12Buffer>(std::move(bytes),
                                                  pool ? pool->weak_from_this() : std::weak_ptr<Nv12BufferPool>());
}

// The CPU branch: an RGBA frame read back, converted here.
std::expected<std::optional<Nv12RenderedFrame>, RenderingError> convert_on_cpu(std::optional<RenderedFrame> rgba,
                                                                               YuvColorSpace space,
                                                                               Nv12BufferPool* pool) {
  if (!rgba) return std::optional<Nv12RenderedFrame>();
  auto bytes = take_vector(pool, Nv12Layout::of(rgba->width, rgba->height).size());
  auto layout = convert_rgba_to_nv12(*rgba->data, rgba->width, rgba->height, rgba->padded_bytes_per_row, space, bytes);
  if (!layout) return std::unexpected(RenderingError::buffer_mapping_failed());
  return Nv12RenderedFrame{wrap(pool, std::move(bytes)), *layout, rgba->frame_number, rgba->target_time_ns};
}

}  // namespace

std::shared_ptr<Nv12BufferPool> Nv12BufferPool::create(std::size_t max_free) {
  return std::shared_ptr<Nv12BufferPool>(new Nv12BufferPool(max_free));
}

std::vector<std::uint8_t> Nv12BufferPool::acquire(std::size_t min_size) {
  {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < free_.size(); ++i) {
      if (free_[i].capacity() >= min_size) {
        std::vector<std::uint8_t> found = std::move(free_[i]);
        if (i + 1 != free_.size()) free_[i] = std::move(free_.back());
        free_.pop_back();
        found.clear();
        return found;
      }
    }
  }
  std::vector<std::uint8_t> made;
  made.reserve(min_size);
  return made;
}

void Nv12BufferPool::give_back(std::vector<std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  if (free_.size() >= max_free_) return;
  bytes.clear();
  free_.push_back(std::move(bytes));
}

std::size_t Nv12BufferPool::free_count() const {
  std::lock_guard lock(mutex_);
  return free_.size();
}

PooledNv12Buffer::~PooledNv12Buffer() {
  if (auto pool = pool_.lock()) pool->give_back(std::move(bytes_));
}

Nv12Path choose_nv12_path(bool software_adapter) {
  const char* force = std::getenv("RIX_RENDER_FORCE_GPU_NV12");
  if (force && std::string_view(force) == "1") return Nv12Path::Gpu;
  return software_adapter ? Nv12Path::Cpu : Nv12Path::Gpu;
}

bool nv12_surface_ring_available() { return false; }

Result<RgbaToNv12Converter> RgbaToNv12Converter::create(gpu::Device& device) {
  using gpu::BindingType;
  const auto cs = gpu::shader_stage::Compute;
  RgbaToNv12Converter c;
  auto layout = device.create_bind_group_layout({"RGBA to NV12 Bind Group Layout",
                                                 {{0, cs, BindingType::SampledTexture},
                                                  {1, cs, BindingType::StorageBuffer},
                                                  {2, cs, BindingType::UniformBuffer}}});
  if (!layout) return std::unexpected(layout.error());
  auto module = device.create_shader_module({"RGBA to NV12 Converter", shaders::rgba_to_nv12_comp});
  if (!module) return std::unexpected(module.error());
  auto pipeline = device.create_compute_pipeline({"RGBA to NV12 Pipeline", {*layout}, {*module, "cs_main"}, nullptr});
  if (!pipeline) return std::unexpected(pipeline.error());
  auto params = device.create_buffer(
      {"NV12 Params Buffer", sizeof(Params), gpu::buffer_usage::Uniform | gpu::buffer_usage::CopyDst});
  if (!params) return std::unexpected(params.error());
  c.layout_ = *layout;
  c.pipeline_ = *pipeline;
  c.params_ = *params;
  return c;
}

Status RgbaToNv12Converter::ensure_buffers(gpu::Device& device, std::uint64_t size) {
  if (storage_ && storage_->size() == size) return {};
  // New buffers for a new size; a pending output keeps its own buffer alive.
  auto storage =
      device.create_buffer({"NV12 Storage Buffer", size, gpu::buffer_usage::Storage | gpu::buffer_usage::CopySrc});
  if (!storage) return std::unexpected(storage.error());
  std::shared_ptr<gpu::Buffer> readback[2];
  for (auto& r : readback) {
    auto made =
        device.create_buffer({"NV12 Readback Buffer", size, gpu::buffer_usage::MapRead | gpu::buffer_usage::CopyDst});
    if (!made) return std::unexpected(made.error());
    r = *made;
  }
  storage_ = *storage;
  readback_[0] = std::move(readback[0]);
  readback_[1] = std::move(readback[1]);
  next_readback_ = 0;
  bind_group_.reset();
  return {};
}

std::expected<void, RenderingError> RgbaToNv12Converter::record(gpu::Device& device, gpu::CommandEncoder& encoder,
                                                                const std::shared_ptr<gpu::Texture>& source,
                                                                const FrameTiming& frame, YuvColorSpace space) {
  const Nv12Layout layout = gpu_layout(frame.width, frame.height);
  if (auto s = ensure_buffers(device, std::max<std::uint64_t>(layout.size(), 4)); !s) {
    return std::unexpected(gpu_failure(s.error()));
  }
  // One invocation per block of 4 x 2 pixels, 8 x 8 invocations a group.
  const std::uint32_t gx = ((frame.width + 3) / 4 + 7) / 8;
  const std::uint32_t gy = ((frame.height + 1) / 2 + 7) / 8;
  const auto k = rgb_to_yuv_coefficients(space);
  const Params params{{frame.width, frame.height, layout.y_stride, layout.uv_stride},
                      {k.yr, k.yg, k.yb, k.y_offset},
                      {k.ur, k.ug, k.ub, k.lo},
                      {k.vr, k.vg, k.vb, k.luma_hi},
                      {k.chroma_hi, 0, 0, 0}};
  if (auto s = device.queue().write_buffer(params_, 0, std::as_bytes(std::span(&params, 1))); !s) {
    return std::unexpected(gpu_failure(s.error()));
  }
  if (!bind_group_ || bound_source_ != source) {
    auto group =
        device.create_bind_group({"RGBA to NV12 Bind Group",
                                  layout_,
                                  {{0, source}, {1, gpu::BufferBinding{storage_}}, {2, gpu::BufferBinding{params_}}}});
    if (!group) return std::unexpected(gpu_failure(group.error()));
    bind_group_ = *group;
    bound_source_ = source;
  }
  encoder.begin_compute_pass();
  encoder.set_compute_pipeline(pipeline_);
  encoder.set_compute_bind_group(0, bind_group_);
  encoder.dispatch(gx, gy);
  encoder.end_compute_pass();
  auto target = readback_[next_readback_];
  next_readback_ ^= 1U;
  encoder.copy_buffer_to_buffer(storage_, 0, target, 0, storage_->size());
  pending_ = Pending{std::move(target), layout, frame};
  return {};
}

std::expected<std::optional<Nv12RenderedFrame>, RenderingError> RgbaToNv12Converter::take_pending(
    gpu::Device& device, Nv12BufferPool* pool) {
  if (!pending_) return std::optional<Nv12RenderedFrame>();
  Pending pending = std::move(*pending_);
  pending_.reset();
  auto mapped = read_mapped_buffer(device, pending.buffer);
  if (!mapped) return std::unexpected(mapped.error());
  const std::size_t size = pending.layout.size();
  if (size == 0 || size > mapped->size()) return std::unexpected(RenderingError::buffer_mapping_wait_failed());
  auto bytes = take_vector(pool, size);
  bytes.resize(size);
  std::memcpy(bytes.data(), mapped->data(), size);
  return Nv12RenderedFrame{wrap(pool, std::move(bytes)), pending.layout, pending.frame.frame_number,
                           frame_target_time_ns(pending.frame.frame_number, pending.frame.fps)};
}

std::expected<std::optional<Nv12RenderedFrame>, RenderingError> finish_nv12_frame(
    Nv12Path path, RgbaToNv12Converter& converter, RenderSession& session, gpu::Device& device,
    const FrameTiming& frame, YuvColorSpace space, gpu::CommandEncoder encoder, Nv12BufferPool* pool) {
  if (path == Nv12Path::Cpu) {
    auto done = finish_frame_readback(session, device, frame, std::move(encoder));
    if (!done) return std::unexpected(done.error());
    return convert_on_cpu(std::move(done->first), space, pool);
  }
  auto previous = converter.take_pending(device, pool);
  if (!previous) return previous;
  if (auto r = converter.record(device, encoder, session.finished(), frame, space); !r)
    return std::unexpected(r.error());
  auto commands = encoder.finish();
  if (!commands) return std::unexpected(gpu_failure(commands.error()));
  if (auto s = device.queue().submit(*commands); !s) return std::unexpected(gpu_failure(s.error()));
  return previous;
}

std::expected<std::optional<Nv12RenderedFrame>, RenderingError> take_pending_nv12(
    Nv12Path path, RgbaToNv12Converter& converter, RenderSession& session, gpu::Device& device, YuvColorSpace space,
    Nv12BufferPool* pool) {
  if (path == Nv12Path::Cpu) {
    auto rgba = session.take_pending_output(device);
    if (!rgba) return std::unexpected(rgba.error());
    return convert_on_cpu(std::move(*rgba), space, pool);
  }
  return converter.take_pending(device, pool);
}

}  // namespace rix::rendering
