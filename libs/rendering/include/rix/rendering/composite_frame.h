#pragma once
// The one pipeline that draws a decoded video frame (screen or camera) as a
// card: crop, placement, rounded corners, shadow, border, mirror, motion blur
// and colour grade, all decided per pixel by the fragment stage from one
// CompositeVideoFrameUniforms block. Created once per renderer and shared by
// the layers that draw cards; each layer owns its textures, uniform buffer
// and bind groups built against this pipeline's layout.

#include <memory>

#include "rix/base/error.h"
#include "rix/gpu/device.h"
#include "rix/rendering/composite_uniforms.h"

namespace rix::rendering {

struct CompositeVideoFramePipeline {
  // binding 0 uniform block, 1 frame texture, 2 sampler
  std::shared_ptr<gpu::BindGroupLayout> bind_group_layout;
  std::shared_ptr<gpu::RenderPipeline> render_pipeline;
  std::shared_ptr<gpu::Sampler> sampler;

  // Uses the process-wide pipeline cache when the device offers one.
  static Result<std::shared_ptr<CompositeVideoFramePipeline>> create(gpu::Device& device);

  // A bind group of a layer's uniform buffer and frame texture.
  Result<std::shared_ptr<gpu::BindGroup>> bind_group(gpu::Device& device, const std::shared_ptr<gpu::Buffer>& uniforms,
                                                     const std::shared_ptr<gpu::Texture>& frame) const;

  // Records one card (3 vertices) inside the caller's render pass.
  void draw(gpu::CommandEncoder& encoder, const std::shared_ptr<gpu::BindGroup>& group) const;
};

// A 224-byte uniform buffer for one card.
Result<std::shared_ptr<gpu::Buffer>> create_composite_uniform_buffer(gpu::Device& device);

}  // namespace rix::rendering
