#include "rix/rendering/transition_compositor.h"

#include <algorithm>
#include <bit>

#include "animated_gradient_vert.spv.h"
#include "transition_frag.spv.h"

namespace rix::rendering {

std::uint64_t pack_transition_params(float progress, TransitionKind kind, bool opaque) {
  return std::uint64_t{std::bit_cast<std::uint32_t>(progress)} |
         (std::uint64_t{static_cast<std::uint8_t>(kind) & 1U} << 32) | (std::uint64_t{opaque ? 1U : 0U} << 40);
}

TransitionUniforms unpack_transition_params(std::uint64_t params) {
  TransitionUniforms u;
  const float progress = std::bit_cast<float>(static_cast<std::uint32_t>(params & 0xFFFFFFFFU));
  // A NaN progress counts as 0.
  u.progress = progress > 0 ? std::min(progress, 1.0F) : 0.0F;
  u.kind = static_cast<std::uint32_t>((params >> 32) & 1U);
  u.opaque = static_cast<std::uint32_t>((params >> 40) & 1U);
  return u;
}

Result<std::unique_ptr<TransitionCompositor>> TransitionCompositor::create(gpu::Device& device) {
  std::unique_ptr<TransitionCompositor> c(new TransitionCompositor());
  auto buffer = device.create_buffer({"Transition Compositor Uniforms", sizeof(TransitionUniforms),
                                      gpu::buffer_usage::Uniform | gpu::buffer_usage::CopyDst});
  if (!buffer) return std::unexpected(buffer.error());
  const TransitionUniforms initial;
  if (auto s = device.queue().write_buffer(*buffer, 0, std::as_bytes(std::span(&initial, 1))); !s) {
    return std::unexpected(s.error());
  }
  auto layout = device.create_bind_group_layout({"Transition Compositor Bind Group Layout",
                                                 {{0, gpu::shader_stage::Fragment, gpu::BindingType::UniformBuffer},
                                                  {1, gpu::shader_stage::Fragment, gpu::BindingType::SampledTexture},
                                                  {2, gpu::shader_stage::Fragment, gpu::BindingType::SampledTexture},
                                                  {3, gpu::shader_stage::Fragment, gpu::BindingType::Sampler}}});
  if (!layout) return std::unexpected(layout.error());
  // The same full-target triangle and top-left texture coordinates as the
  // animated gradient.
  auto vs = device.create_shader_module({"shaders/transition.wgsl", shaders::animated_gradient_vert});
  auto fs = device.create_shader_module({"shaders/transition.wgsl", shaders::transition_frag});
  if (!vs) return std::unexpected(vs.error());
  if (!fs) return std::unexpected(fs.error());
  auto pipeline = device.create_render_pipeline({"Transition Compositor Pipeline",
                                                 {*layout},
                                                 {*vs, "vs_main"},
                                                 {*fs, "fs_main"},
                                                 {gpu::TextureFormat::Rgba8Unorm, std::nullopt},
                                                 gpu::PrimitiveTopology::TriangleList,
                                                 nullptr});
  if (!pipeline) return std::unexpected(pipeline.error());
  auto sampler = device.create_sampler({"Transition Compositor Sampler", gpu::FilterMode::Linear,
                                        gpu::FilterMode::Linear, gpu::AddressMode::ClampToEdge});
  if (!sampler) return std::unexpected(sampler.error());
  c->buffer_ = *buffer;
  c->layout_ = *layout;
  c->pipeline_ = *pipeline;
  c->sampler_ = *sampler;
  return c;
}

Status TransitionCompositor::ensure_size(gpu::Device& device, std::uint32_t width, std::uint32_t height) {
  if (outgoing_ && width == width_ && height == height_) return {};
  const gpu::TextureDescriptor out{"Transition Outgoing Texture",
                                   {width, height},
                                   gpu::TextureFormat::Rgba8Unorm,
                                   gpu::texture_usage::CopyDst | gpu::texture_usage::TextureBinding};
  auto outgoing = device.create_texture(out);
  if (!outgoing) return std::unexpected(outgoing.error());
  auto in = out;
  in.label = "Transition Incoming Texture";
  auto incoming = device.create_texture(in);
  if (!incoming) return std::unexpected(incoming.error());
  auto group = device.create_bind_group(
      {"Transition Compositor Bind Group",
       layout_,
       {{0, gpu::BufferBinding{buffer_, 0, 0}}, {1, *outgoing}, {2, *incoming}, {3, sampler_}}});
  if (!group) return std::unexpected(group.error());
  outgoing_ = *outgoing;
  incoming_ = *incoming;
  group_ = *group;
  width_ = width;
  height_ = height;
  return {};
}

Status TransitionCompositor::capture_incoming_and_render(gpu::Device& device, gpu::CommandEncoder& encoder,
                                                         const std::shared_ptr<gpu::Texture>& incoming,
                                                         const std::shared_ptr<gpu::Texture>& output,
                                                         std::uint64_t params) {
  if (!incoming_) return {};
  encoder.copy_texture_to_texture(incoming, incoming_, width_, height_);
  const auto uniforms = unpack_transition_params(params);
  if (auto s = device.queue().write_buffer(buffer_, 0, std::as_bytes(std::span(&uniforms, 1))); !s) return s;
  encoder.begin_render_pass({"Transition Compositor Pass", output, std::array<float, 4>{0, 0, 0, 1}});
  encoder.set_pipeline(pipeline_);
  encoder.set_bind_group(0, group_);
  encoder.draw(3, 1);
  encoder.end_render_pass();
  return {};
}

}  // namespace rix::rendering
