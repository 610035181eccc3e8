#pragma once
// The simple render pipelines of the layers: one bind group, a vertex stage
// "vs_main" without vertex buffers and a fragment stage "fs_main" drawing into
// one RGBA8 target with standard alpha blending.

#include <memory>
#include <span>

#include "rix/base/error.h"
#include "rix/gpu/device.h"

namespace rix::rendering {

struct ShaderSources {
  std::span<const std::uint32_t> vertex;    // SPIR-V with entry point vs_main
  std::span<const std::uint32_t> fragment;  // SPIR-V with entry point fs_main
};

Result<std::shared_ptr<gpu::RenderPipeline>> create_shader_render_pipeline(
    gpu::Device& device, const std::shared_ptr<gpu::BindGroupLayout>& layout, ShaderSources shaders);

}  // namespace rix::rendering
