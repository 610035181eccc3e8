#pragma once
// The animated-gradient background: up to five colour stops bent by two
// moving wave fields and lit as a relief, computed into a reduced half-float
// surface (longest side at most 1280) only when its uniforms change, then
// sampled over the whole output with exposure, contrast, vibrance and grain.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "rix/base/error.h"
#include "rix/gpu/command.h"
#include "rix/gpu/device.h"
#include "rix/project/animated_gradient.h"

namespace rix::rendering {

struct AnimatedGradientUniforms {
  float stops[5][4] = {};
  float flow[4] = {};
  float lighting[4] = {};
  float texture[4] = {};
  float motion[4] = {};
  float output[4] = {};

  // Everything but the time and the output size.
  static AnimatedGradientUniforms from(const project::AnimatedGradientConfig& normalized);
  bool operator==(const AnimatedGradientUniforms&) const = default;
};
static_assert(sizeof(AnimatedGradientUniforms) == 160);
static_assert(offsetof(AnimatedGradientUniforms, flow) == 80);
static_assert(offsetof(AnimatedGradientUniforms, motion) == 128);
static_assert(offsetof(AnimatedGradientUniforms, output) == 144);

// The surface size of an output: longest side at most 1280.
gpu::Extent animated_gradient_surface_size(gpu::Extent output);

class AnimatedGradientLayer {
 public:
  static Result<std::unique_ptr<AnimatedGradientLayer>> create(gpu::Device& device,
                                                               const project::AnimatedGradientConfig& config,
                                                               gpu::Extent output, std::uint32_t frame_number,
                                                               std::uint32_t fps);
  Status prepare(gpu::Device& device, const project::AnimatedGradientConfig& config, gpu::Extent output,
                 std::uint32_t frame_number, std::uint32_t fps);
  // The surface pass when the uniforms or the size changed (outside any pass).
  void render_surface(gpu::CommandEncoder& encoder);
  // Inside the background pass.
  void render(gpu::CommandEncoder& encoder) const;

  bool surface_dirty() const { return surface_dirty_; }
  const AnimatedGradientUniforms& uniforms() const { return written_; }

 private:
  AnimatedGradientLayer() = default;
  Status ensure_surface(gpu::Device& device, gpu::Extent output);

  project::AnimatedGradientConfig config_;
  AnimatedGradientUniforms base_;
  AnimatedGradientUniforms written_;
  bool written_once_ = false;
  float motion_factor_ = 0;
  std::shared_ptr<gpu::Buffer> buffer_;
  std::shared_ptr<gpu::RenderPipeline> surface_pipeline_;
  std::shared_ptr<gpu::BindGroup> surface_group_;
  std::shared_ptr<gpu::RenderPipeline> composite_pipeline_;
  std::shared_ptr<gpu::BindGroupLayout> composite_layout_;
  std::shared_ptr<gpu::BindGroup> composite_group_;
  std::shared_ptr<gpu::Texture> surface_;
  std::shared_ptr<gpu::Sampler> sampler_;
  gpu::Extent surface_size_{};
  bool surface_dirty_ = true;
};

}  // namespace rix::rendering
