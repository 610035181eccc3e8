#include "rix/rendering/renderer_layers.h"

#include <mutex>
#include <string>

#include "rix/log/log.h"
#include "rix/rendering/readiness.h"

namespace rix::rendering {
namespace {

constexpr std::array<std::string_view, kLayerSlotCount> kPhaseNames = {"layers.background",
                                                                       "layers.background_blur",
                                                                       "layers.background_color_grade",
                                                                       "layers.display",
                                                                       "layers.frame",
                                                                       "layers.notch",
                                                                       "layers.click_ripple",
                                                                       "layers.cursor",
                                                                       "layers.camera",
                                                                       "layers.camera_only",
                                                                       "layers.mask",
                                                                       "layers.text",
                                                                       "layers.images",
                                                                       "layers.captions",
                                                                       "layers.keyboard",
                                                                       "layers.camera3d"};

// The frame timing each slot's preparation counts in (0: none).
constexpr std::array<std::size_t, kLayerSlotCount> kTimingSlot = {1, 2, 2, 3, 3, 3, 4, 4, 5, 6, 0, 8, 8, 9, 10, 0};

// Screen-only and pointer slots depend on the scene's screen opacity.
bool is_pointer_slot(LayerSlot s) { return s == LayerSlot::Cursor || s == LayerSlot::ClickRipple; }

}  // namespace

std::string_view layer_phase_name(LayerSlot slot) { return kPhaseNames[static_cast<std::size_t>(slot)]; }

bool is_overlay_slot(LayerSlot slot) {
  return slot == LayerSlot::Text || slot == LayerSlot::Images || slot == LayerSlot::Captions ||
         slot == LayerSlot::Keyboard;
}

bool is_screen_slot(LayerSlot slot) {
  return slot == LayerSlot::Display || slot == LayerSlot::FrameChrome || slot == LayerSlot::Notch ||
         slot == LayerSlot::Images;
}

bool project_has_overlays(const project::ProjectConfiguration& c) {
  if (c.captions || c.keyboard || !c.annotations.empty() || !c.hidden_text_segments.empty() ||
      !c.overlay_order.empty()) {
    return true;
  }
  if (!c.timeline) return false;
  const auto& t = *c.timeline;
  return !t.text_segments.empty() || !t.image_segments.empty() || !t.caption_segments.empty() ||
         !t.keyboard_segments.empty();
}

RendererLayers RendererLayers::create(gpu::Device& device, bool software_adapter, bool full,
                                      const LayerFactory& factory) {
  Phase all = Phase::start("layers.new");
  RendererLayers layers;
  layers.full_ = full;
  layers.software_adapter_ = software_adapter;
  for (std::size_t i = 0; i < kLayerSlotCount; ++i) {
    const auto slot = static_cast<LayerSlot>(i);
    if (is_overlay_slot(slot) && !full) continue;
    Phase phase = Phase::start(layer_phase_name(slot));
    if (factory) layers.slots_[i] = factory(slot, device);
    if (slot == LayerSlot::Display && software_adapter) {
      log::info("rix_rendering", "DisplayLayer initialized with CPU YUV conversion preference");
    }
    phase.finish("returned");
  }
  all.finish("returned");
  return layers;
}

std::expected<RendererLayers, RenderingError> RendererLayers::create_for_preparing_preview(
    gpu::Device& device, bool software_adapter, const project::ProjectConfiguration& config,
    const LayerFactory& factory) {
  if (project_has_overlays(config)) return std::unexpected(RenderingError::overlays_need_ordinary_editor());
  return create(device, software_adapter, false, factory);
}

void RendererLayers::set_layer(LayerSlot slot, std::unique_ptr<FrameLayer> layer) {
  if (is_overlay_slot(slot) && !full_) return;
  slots_[static_cast<std::size_t>(slot)] = std::move(layer);
}

void RendererLayers::reset_frame_state() {
  for (auto& l : slots_) {
    if (l) l->reset_frame_state();
  }
}

std::expected<void, RenderingError> RendererLayers::check_overlays(const ProjectUniforms& u) const {
  if (full_) return {};
  if (!u.texts.empty() || (u.project && project_has_overlays(*u.project))) {
    return std::unexpected(RenderingError::overlays_need_ordinary_editor());
  }
  return {};
}

std::expected<RendererLayers::PrepareTimings, RenderingError> RendererLayers::prepare_with_timings(
    PrepareContext& ctx) {
  if (auto r = check_overlays(ctx.uniforms); !r) return std::unexpected(r.error());
  PrepareTimings timings{};
  for (std::size_t i = 0; i < kLayerSlotCount; ++i) {
    const auto slot = static_cast<LayerSlot>(i);
    FrameLayer* l = slots_[i].get();
    if (!l || (is_screen_slot(slot) && slot != LayerSlot::Images && !ctx.display_flag)) continue;
    const auto t0 = std::chrono::steady_clock::now();
    if (auto r = l->prepare(ctx); !r) return std::unexpected(r.error());
    const auto took = std::chrono::steady_clock::now() - t0;
    if (kTimingSlot[i] != 0 && took.count() > 0) timings[kTimingSlot[i]] += took;
  }
  return timings;
}

std::expected<void, RenderingError> RendererLayers::prepare(PrepareContext& ctx) {
  auto r = prepare_with_timings(ctx);
  if (!r) return std::unexpected(r.error());
  return {};
}

std::expected<std::vector<LayerSlot>, RenderingError> RendererLayers::render(PassContext& ctx) {
  const auto& u = ctx.uniforms;
  if (auto r = check_overlays(u); !r) return std::unexpected(r.error());
  const double screen_opacity = u.scene.screen_opacity;
  const bool screen_visible = ctx.screen_flag && screen_opacity > 0.01;
  const bool pointers_visible = screen_opacity > 0.01 || !ctx.screen_flag;

  std::vector<LayerSlot> drawn;
  for (std::size_t i = 0; i < kLayerSlotCount; ++i) {
    const auto slot = static_cast<LayerSlot>(i);
    FrameLayer* l = slots_[i].get();
    const bool present = l != nullptr && l->has_content(u);
    if (slot == LayerSlot::BackgroundFill && !present) {
      // No background prepared: the composed image starts transparent.
      ctx.encoder.begin_render_pass(
          {.label = "Render Pass", .target = ctx.session.finished(), .clear = std::array<float, 4>{0, 0, 0, 0}});
      ctx.encoder.end_render_pass();
      continue;
    }
    if (!present) continue;
    if (is_screen_slot(slot) && !screen_visible) continue;
    if (slot == LayerSlot::Display && u.display.opacity <= 0.001F) continue;
    if (is_pointer_slot(slot) && !pointers_visible) continue;
    if (auto r = l->record(ctx); !r) return std::unexpected(r.error());
    drawn.push_back(slot);
  }
  return drawn;
}

// Pool ----------------------------------------------------------------------

namespace {
struct PoolEntry {
  std::string key;
  std::shared_ptr<gpu::Device> device;
  RendererLayers layers;
};
std::mutex& pool_mutex() {
  static std::mutex m;
  return m;
}
std::vector<PoolEntry>& pool() {
  static std::vector<PoolEntry> p;
  return p;
}
}  // namespace

std::optional<RendererLayers> take_pooled_layers(const std::shared_ptr<gpu::Device>& device, std::string_view key) {
  std::scoped_lock lock(pool_mutex());
  auto& p = pool();
  std::erase_if(p, [&](const PoolEntry& e) { return e.key != key; });
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i].device.get() != device.get()) continue;
    RendererLayers out = std::move(p[i].layers);
    if (i + 1 != p.size()) p[i] = std::move(p.back());
    p.pop_back();
    return out;
  }
  return std::nullopt;
}

void return_pooled_layers(const std::shared_ptr<gpu::Device>& device, std::string key, RendererLayers layers) {
  std::scoped_lock lock(pool_mutex());
  pool().push_back({std::move(key), device, std::move(layers)});
}

}  // namespace rix::rendering
