#include "rix/rendering/composite_frame.h"

#include <cstring>

#include "composite_video_frame_frag.spv.h"
#include "composite_video_frame_vert.spv.h"
#include "rix/gpu/command.h"
#include "rix/rendering/pipeline_cache.h"

namespace rix::rendering {

Result<std::shared_ptr<CompositeVideoFramePipeline>> CompositeVideoFramePipeline::create(gpu::Device& device) {
  auto p = std::make_shared<CompositeVideoFramePipeline>();
  auto cache = PipelineCacheStore::process().load(device);
  auto layout = device.create_bind_group_layout(
      {"composite-video-frame.wgsl Bind Group Layout",
       {{0, gpu::shader_stage::Vertex | gpu::shader_stage::Fragment, gpu::BindingType::UniformBuffer},
        {1, gpu::shader_stage::Fragment, gpu::BindingType::SampledTexture},
        {2, gpu::shader_stage::Fragment, gpu::BindingType::Sampler}}});
  if (!layout) return std::unexpected(layout.error());
  auto vs = device.create_shader_module({"shaders/composite-video-frame.wgsl", shaders::composite_video_frame_vert});
  if (!vs) return std::unexpected(vs.error());
  auto fs = device.create_shader_module({"shaders/composite-video-frame.wgsl", shaders::composite_video_frame_frag});
  if (!fs) return std::unexpected(fs.error());
  // The card is straight alpha: colour weighted by source alpha, alpha
  // accumulated as coverage.
  gpu::RenderPipelineDescriptor descriptor{"Composite Render Pipeline",
                                           {*layout},
                                           {*vs, "vs_main"},
                                           {*fs, "fs_main"},
                                           {gpu::TextureFormat::Rgba8Unorm, gpu::BlendState::alpha_blending()},
                                           gpu::PrimitiveTopology::TriangleList,
                                           cache};
  auto pipeline = device.create_render_pipeline(descriptor);
  if (!pipeline) return std::unexpected(pipeline.error());
  if (cache) PipelineCacheStore::process().save(*cache, device.adapter_info());
  auto sampler =
      device.create_sampler({"", gpu::FilterMode::Linear, gpu::FilterMode::Linear, gpu::AddressMode::ClampToEdge});
  if (!sampler) return std::unexpected(sampler.error());
  p->bind_group_layout = *layout;
  p->render_pipeline = *pipeline;
  p->sampler = *sampler;
  return p;
}

Result<std::shared_ptr<gpu::BindGroup>> CompositeVideoFramePipeline::bind_group(
    gpu::Device& device, const std::shared_ptr<gpu::Buffer>& uniforms,
    const std::shared_ptr<gpu::Texture>& frame) const {
  return device.create_bind_group(
      {"bind_group", bind_group_layout, {{0, gpu::BufferBinding{uniforms, 0, 0}}, {1, frame}, {2, sampler}}});
}

void CompositeVideoFramePipeline::draw(gpu::CommandEncoder& encoder,
                                       const std::shared_ptr<gpu::BindGroup>& group) const {
  encoder.set_pipeline(render_pipeline);
  encoder.set_bind_group(0, group);
  encoder.draw(3, 1);
}

Result<std::shared_ptr<gpu::Buffer>> create_composite_uniform_buffer(gpu::Device& device) {
  return device.create_buffer({"CompositeVideoFrameUniforms Buffer", sizeof(CompositeVideoFrameUniforms),
                               gpu::buffer_usage::Uniform | gpu::buffer_usage::CopyDst});
}

}  // namespace rix::rendering
