#pragma once
// The built layers in their slots of the layer set: each adapts a layer to
// the FrameLayer interface (what it prepares from the frame's uniforms, and
// its passes in the frame's pass order).

#include <memory>

#include "rix/rendering/background_layer.h"
#include "rix/rendering/display_layer.h"
#include "rix/rendering/renderer_layers.h"

namespace rix::rendering {

// The frame's background (the project's background source), drawn by the
// frame's first, clearing pass.
class BackgroundSlot : public FrameLayer {
 public:
  static Result<std::unique_ptr<BackgroundSlot>> create(gpu::Device& device);

  std::expected<void, RenderingError> prepare(PrepareContext& ctx) override;
  bool has_content(const ProjectUniforms& uniforms) const override;
  std::expected<void, RenderingError> record(PassContext& ctx) override;

 private:
  std::unique_ptr<BackgroundLayer> layer_;
  BackgroundTextureCache cache_{4};
};

// The recorded display as a card over the composed image. A frame that
// cannot be uploaded fails the frame ("Failed to upload display frame").
class DisplaySlot : public FrameLayer {
 public:
  static Result<std::unique_ptr<DisplaySlot>> create(gpu::Device& device, bool prefer_cpu_conversion);

  std::expected<void, RenderingError> prepare(PrepareContext& ctx) override;
  bool has_content(const ProjectUniforms& uniforms) const override;
  std::expected<void, RenderingError> record(PassContext& ctx) override;

 private:
  std::unique_ptr<DisplayLayer> layer_;
};

// The factory of RendererLayers::create for the layers built so far; the
// other slots stay empty.
RendererLayers::LayerFactory built_layer_factory(bool software_adapter);

}  // namespace rix::rendering
