#include "rix/rendering/shader_pipeline.h"

namespace rix::rendering {

Result<std::shared_ptr<gpu::RenderPipeline>> create_shader_render_pipeline(
    gpu::Device& device, const std::shared_ptr<gpu::BindGroupLayout>& layout, ShaderSources shaders) {
  auto vertex = device.create_shader_module({"Render Pipeline vertex", shaders.vertex});
  if (!vertex) return std::unexpected(vertex.error());
  auto fragment = device.create_shader_module({"Render Pipeline fragment", shaders.fragment});
  if (!fragment) return std::unexpected(fragment.error());
  return device.create_render_pipeline({"Render Pipeline",
                                        {layout},
                                        {*vertex, "vs_main"},
                                        {*fragment, "fs_main"},
                                        {gpu::TextureFormat::Rgba8Unorm, gpu::BlendState::alpha_blending()},
                                        gpu::PrimitiveTopology::TriangleList,
                                        nullptr});
}

}  // namespace rix::rendering
