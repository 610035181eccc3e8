#pragma once
// The set of render layers of one renderer and the order their passes run in.
//
// Each layer sits in a slot behind `FrameLayer`; a slot may be empty (a
// layer not built yet, or one a preparing-preview set leaves out), and an
// empty slot or a layer with nothing to draw costs no pass. Passes ping-pong
// between the render session's two textures: the composed image so far is
// the session's finished texture; a pass that reads it draws into the target
// and flips.

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "rix/decoder/segment_fetch.h"
#include "rix/gpu/device.h"
#include "rix/rendering/frame_pipeline.h"
#include "rix/rendering/project_uniforms.h"
#include "rix/rendering/rendering_error.h"

namespace rix::rendering {

// The slots, in pass order (construction follows the same list).
enum class LayerSlot : std::uint8_t {
  BackgroundFill,
  BackgroundBlur,
  BackgroundColorGrade,
  Display,
  FrameChrome,
  Notch,
  ClickRipple,
  Cursor,
  Camera,
  CameraOnly,
  Mask,
  Text,
  Images,
  Captions,
  Keyboard,
  Camera3d,
};
inline constexpr std::size_t kLayerSlotCount = 16;
// "layers.<name>" phase name of a slot.
std::string_view layer_phase_name(LayerSlot slot);
// Overlay slots exist only in a full layer set.
bool is_overlay_slot(LayerSlot slot);
// Slots drawn only with the screen flag (the recorded display and its chrome,
// the image overlays).
bool is_screen_slot(LayerSlot slot);

// What a pass may touch: the frame's encoder and the session's targets.
struct PassContext {
  gpu::Device& device;
  gpu::CommandEncoder& encoder;
  RenderSession& session;
  const ProjectUniforms& uniforms;
  bool screen_flag = true;
};

// What a layer preparation gets for one frame.
struct PrepareContext {
  gpu::Device& device;
  gpu::CommandEncoder& encoder;
  const ProjectUniforms& uniforms;
  const decoder::DecodedSegmentFrames& frames;
  bool display_flag = true;
};

class FrameLayer {
 public:
  virtual ~FrameLayer() = default;
  // Uploads this frame's inputs (textures, uniforms).
  virtual std::expected<void, RenderingError> prepare(PrepareContext& ctx) = 0;
  // Whether the layer draws anything this frame (no pass otherwise).
  virtual bool has_content(const ProjectUniforms& uniforms) const = 0;
  // Records the layer's passes. A layer that replaces the composed image
  // (blur, grade) draws into session.target() and calls session.flip();
  // one that draws over it loads session.finished().
  virtual std::expected<void, RenderingError> record(PassContext& ctx) = 0;
  // Clears per-frame state before a reused set renders a new stream.
  virtual void reset_frame_state() {}
};

class RendererLayers {
 public:
  // Builds every slot's layer through `factory` (an empty result leaves the
  // slot empty), each in its readiness phase inside "layers.new"; overlay
  // slots only with `full`.
  using LayerFactory = std::function<std::unique_ptr<FrameLayer>(LayerSlot, gpu::Device&)>;
  static RendererLayers create(gpu::Device& device, bool software_adapter, bool full, const LayerFactory& factory);
  // A layer set for the preparing preview: refused when the project has
  // overlays ("Project overlays require ordinary editor loading").
  static std::expected<RendererLayers, RenderingError> create_for_preparing_preview(
      gpu::Device& device, bool software_adapter, const project::ProjectConfiguration& config,
      const LayerFactory& factory);

  bool full() const { return full_; }
  bool software_adapter() const { return software_adapter_; }
  FrameLayer* layer(LayerSlot slot) const { return slots_[static_cast<std::size_t>(slot)].get(); }
  void set_layer(LayerSlot slot, std::unique_ptr<FrameLayer> layer);

  void reset_frame_state();

  // Prepares every present layer for one frame, in slot order (the screen
  // slots only with the display flag), after the overlay check of `render`.
  // The timed form fills the per-layer durations 1..10 of a frame's
  // seventeen: 1 background, 2 blur and grade, 3 screen layers, 4 pointer
  // layers, 5 camera, 6 camera-only, 7 shared camera blur, 8 images and
  // text, 9 captions, 10 keyboard.
  using PrepareTimings = std::array<std::chrono::nanoseconds, 17>;
  std::expected<PrepareTimings, RenderingError> prepare_with_timings(PrepareContext& ctx);
  std::expected<void, RenderingError> prepare(PrepareContext& ctx);

  // Records the frame's passes in order. The background slot draws with a
  // clearing pass; when it is empty the composed image is still cleared to
  // transparent black. Returns the slots that recorded a pass, in order.
  std::expected<std::vector<LayerSlot>, RenderingError> render(PassContext& ctx);

 private:
  std::expected<void, RenderingError> check_overlays(const ProjectUniforms& uniforms) const;

  std::array<std::unique_ptr<FrameLayer>, kLayerSlotCount> slots_;
  bool full_ = false;
  bool software_adapter_ = false;
};

// Whether the project has overlays a preparing-preview layer set cannot draw.
bool project_has_overlays(const project::ProjectConfiguration& config);

// Process-wide pool of finished layer sets, keyed by a text and a device.
std::optional<RendererLayers> take_pooled_layers(const std::shared_ptr<gpu::Device>& device, std::string_view key);
void return_pooled_layers(const std::shared_ptr<gpu::Device>& device, std::string key, RendererLayers layers);

}  // namespace rix::rendering
