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

RendererLayers::LayerFactory built_layer_factory() {
  return [](LayerSlot slot, gpu::Device& device) -> std::unique_ptr<FrameLayer> {
    if (slot != LayerSlot::BackgroundFill) return nullptr;
    auto made = BackgroundSlot::create(device);
    if (!made) {
      log::warn("rix_rendering", "Background layer unavailable", {{"error", made.error().display()}});
      return nullptr;
    }
    return std::move(*made);
  };
}

}  // namespace rix::rendering
