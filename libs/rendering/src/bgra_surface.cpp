#include "rix/rendering/bgra_surface.h"

#include <thread>

#include "rix/rendering/frame_pipeline.h"
#include "rix/rendering/readback.h"
#include "rix/rendering/readiness.h"
#include "surface_blit_frag.spv.h"
#include "surface_blit_vert.spv.h"

namespace rix::rendering {

namespace {

RenderingError surface_failure(std::string text) { return RenderingError::preview_surface_failed(std::move(text)); }

}  // namespace

std::expected<std::span<const std::byte>, RenderingError> read_bgra_surface(gpu::Device& device,
                                                                            const BgraSurface& surface) {
  return read_mapped_buffer(device, surface.buffer);
}

std::expected<RgbaToBgraSurfaceConverter, RenderingError> RgbaToBgraSurfaceConverter::create(gpu::Device& device) {
  auto phase = Phase::start("bgra.converter");
  RgbaToBgraSurfaceConverter c;
  auto layout = device.create_bind_group_layout(
      {"RGBA to BGRA Surface Bind Group Layout", {{0, gpu::shader_stage::Fragment, gpu::BindingType::SampledTexture}}});
  if (!layout) return std::unexpected(surface_failure(layout.error().display()));
  auto vs = device.create_shader_module({"RGBA to BGRA Surface Blit", shaders::surface_blit_vert});
  auto fs = device.create_shader_module({"RGBA to BGRA Surface Blit", shaders::surface_blit_frag});
  if (!vs) return std::unexpected(surface_failure(vs.error().display()));
  if (!fs) return std::unexpected(surface_failure(fs.error().display()));
  gpu::RenderPipelineDescriptor pipeline{"RGBA to BGRA Surface Pipeline",
                                         {*layout},
                                         {*vs, "vs_main"},
                                         {*fs, "fs_main"},
                                         {gpu::TextureFormat::Bgra8Unorm, std::nullopt},
                                         gpu::PrimitiveTopology::TriangleList,
                                         nullptr};
  auto made = device.create_render_pipeline(pipeline);
  if (!made) return std::unexpected(surface_failure(made.error().display()));
  c.layout_ = *layout;
  c.pipeline_ = *made;
  phase.finish("returned");
  return c;
}

std::expected<void, RenderingError> RgbaToBgraSurfaceConverter::ensure_pixel_buffer_pool(gpu::Device& device,
                                                                                         std::uint32_t width,
                                                                                         std::uint32_t height) {
  if (target_ && width == width_ && height == height_) return {};
  auto target = device.create_texture({"BGRA Surface Target",
                                       {width, height},
                                       gpu::TextureFormat::Bgra8Unorm,
                                       gpu::texture_usage::RenderAttachment | gpu::texture_usage::CopySrc});
  if (!target) return std::unexpected(surface_failure(target.error().display()));
  target_ = *target;
  ring_.clear();  // surfaces still held by consumers stay theirs
  width_ = width;
  height_ = height;
  return {};
}

std::expected<std::shared_ptr<gpu::BindGroup>, RenderingError> RgbaToBgraSurfaceConverter::source_bind_group(
    gpu::Device& device, const std::shared_ptr<gpu::Texture>& source) {
  for (const auto& [texture, group] : source_groups_) {
    if (texture == source) return group;
  }
  auto group = device.create_bind_group({"RGBA to BGRA Surface Bind Group", layout_, {{0, source}}});
  if (!group) return std::unexpected(surface_failure(group.error().display()));
  if (source_groups_.size() == 2) source_groups_.erase(source_groups_.begin());
  source_groups_.emplace_back(source, *group);
  return *group;
}

std::expected<BgraSurface, RenderingError> RgbaToBgraSurfaceConverter::blit_to_surface(
    gpu::Device& device, gpu::CommandEncoder& encoder, const std::shared_ptr<gpu::Texture>& source, std::uint32_t width,
    std::uint32_t height, std::uint32_t frame_number, std::uint32_t fps) {
  if (auto e = ensure_pixel_buffer_pool(device, width, height); !e) return std::unexpected(e.error());
  auto group = source_bind_group(device, source);
  if (!group) return std::unexpected(group.error());
  if (!target_) return std::unexpected(surface_failure("BGRA pool is unavailable"));
  const std::uint32_t row = padded_bytes_per_row(width);
  // A surface nobody else holds; a new one below the threshold; else wait.
  RingEntry* entry = nullptr;
  const auto start = std::chrono::steady_clock::now();
  while (!entry) {
    for (auto& e : ring_) {
      if (e.lease.expired()) {
        entry = &e;
        break;
      }
    }
    if (entry) break;
    if (ring_.size() < kAllocationThreshold) {
      auto made = device.create_buffer(
          {"BGRA Surface", std::uint64_t{row} * height, gpu::buffer_usage::MapRead | gpu::buffer_usage::CopyDst});
      if (!made) return std::unexpected(surface_failure("Surface pool is unavailable: " + made.error().display()));
      ring_.push_back({*made, {}});
      entry = &ring_.back();
      break;
    }
    if (std::chrono::steady_clock::now() - start >= pool_wait_) {
      return std::unexpected(surface_failure("Surface pool is unavailable: " + std::to_string(kThresholdStatus)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  encoder.begin_render_pass({"RGBA to BGRA IOSurface Blit", target_, std::array<float, 4>{0, 0, 0, 0}});
  encoder.set_pipeline(pipeline_);
  encoder.set_bind_group(0, *group);
  encoder.draw(3, 1);
  encoder.end_render_pass();
  encoder.copy_texture_to_buffer(target_, entry->buffer, 0, row);
  auto lease = std::make_shared<Lease>(Lease{entry->buffer});
  entry->lease = lease;
  std::shared_ptr<gpu::Buffer> held(lease, lease->buffer.get());
  return BgraSurface{std::move(held), row, width, height, frame_number, fps};
}

}  // namespace rix::rendering
