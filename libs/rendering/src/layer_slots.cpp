#include "rix/rendering/layer_slots.h"

#include "rix/log/log.h"

namespace rix::rendering {

Result<std::unique_ptr<BackgroundSlot>> BackgroundSlot::create(gpu::Device& device) {
  auto layer = BackgroundLayer::create(device);
  if (!layer) return std::unexpected(layer.error());
  auto slot = std::unique_ptr<BackgroundSlot>(new BackgroundSlot());
  slot->layer_ = std::move(*layer);
  return slot;
}

std::expected<void, RenderingError> BackgroundSlot::prepare(PrepareContext& ctx) {
  const auto& u = ctx.uniforms;
  if (!u.project) return {};
  const BackgroundFrame frame{{u.output_size.width, u.output_size.height}, u.frame_number, u.frame_rate};
  auto s = layer_->prepare(ctx.device, background_from(u.project->background.source), frame, cache_);
  if (!s) return std::unexpected(RenderingError::device_poll_failed(s.error().display()));
  return {};
}

bool BackgroundSlot::has_content(const ProjectUniforms&) const { return layer_->is_prepared(); }

std::expected<void, RenderingError> BackgroundSlot::record(PassContext& ctx) {
  layer_->render_surface(ctx.encoder);
  ctx.encoder.begin_render_pass(
      {.label = "Render Pass", .target = ctx.session.finished(), .clear = std::array<float, 4>{0, 0, 0, 0}});
  layer_->render(ctx.encoder);
  ctx.encoder.end_render_pass();
  return {};
}

Result<std::unique_ptr<DisplaySlot>> DisplaySlot::create(gpu::Device& device, bool prefer_cpu_conversion) {
  auto composite = CompositeVideoFramePipeline::create(device);
  if (!composite) return std::unexpected(composite.error());
  auto yuv = YuvConverterPipelines::create(device);
  if (!yuv) return std::unexpected(yuv.error());
  auto layer = DisplayLayer::create(device, std::move(*composite), std::move(*yuv), prefer_cpu_conversion);
  if (!layer) return std::unexpected(layer.error());
  auto slot = std::unique_ptr<DisplaySlot>(new DisplaySlot());
  slot->layer_ = std::move(*layer);
  return slot;
}

std::expected<void, RenderingError> DisplaySlot::prepare(PrepareContext& ctx) {
  const auto& f = ctx.frames;
  const decoder::DecodedFrame* frame = f.screen_frame ? &*f.screen_frame : nullptr;
  if (!layer_->prepare_with_encoder(ctx.device, frame, static_cast<float>(f.recording_time), ctx.uniforms.display,
                                    ctx.encoder)) {
    return std::unexpected(RenderingError::display_frame_upload_failed(ctx.uniforms.frame_number, f.recording_time));
  }
  return {};
}

bool DisplaySlot::has_content(const ProjectUniforms&) const { return layer_->has_frame(); }

std::expected<void, RenderingError> DisplaySlot::record(PassContext& ctx) {
  if (ctx.screen_flag) layer_->copy_pending(ctx.encoder);
  ctx.encoder.begin_render_pass({.label = "Render Pass", .target = ctx.session.finished(), .clear = std::nullopt});
  layer_->render(ctx.encoder);
  ctx.encoder.end_render_pass();
  return {};
}

RendererLayers::LayerFactory built_layer_factory(bool software_adapter) {
  return [software_adapter](LayerSlot slot, gpu::Device& device) -> std::unique_ptr<FrameLayer> {
    Result<std::unique_ptr<FrameLayer>> made = std::unexpected(Error{});
    if (slot == LayerSlot::BackgroundFill) {
      made = BackgroundSlot::create(device);
    } else if (slot == LayerSlot::Display) {
      made = DisplaySlot::create(device, software_adapter);
    } else {
      return nullptr;
    }
    if (!made) {
      log::warn("rix_rendering", "Layer unavailable",
                {{"layer", std::string(layer_phase_name(slot))}, {"error", made.error().display()}});
      return nullptr;
    }
    return std::move(*made);
  };
}

}  // namespace rix::rendering
