#include "rix/rendering/animated_gradient.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "animated_gradient_composite_frag.spv.h"
#include "animated_gradient_surface_frag.spv.h"
#include "animated_gradient_vert.spv.h"

namespace rix::rendering {

namespace {

constexpr float kMaxSurfaceSide = 1280.0F;

std::uint32_t saturate_round(double v) {
  const double r = std::round(v);
  if (r <= 0) return 0;
  if (r >= double(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

float frame_time(std::uint32_t frame_number, std::uint32_t fps) {
  return static_cast<float>(double(frame_number) / double(fps == 0 ? 1 : fps));
}

}  // namespace

AnimatedGradientUniforms AnimatedGradientUniforms::from(const project::AnimatedGradientConfig& c) {
  AnimatedGradientUniforms u;
  const std::size_t count = std::min<std::size_t>(c.color_stops.size(), 5);
  for (std::size_t i = 0; i < count; ++i) {
    const auto& stop = c.color_stops[i];
    u.stops[i][0] = static_cast<float>(stop.color[0]) / 255.0F;
    u.stops[i][1] = static_cast<float>(stop.color[1]) / 255.0F;
    u.stops[i][2] = static_cast<float>(stop.color[2]) / 255.0F;
    u.stops[i][3] = stop.position / 100.0F;
  }
  u.flow[0] = c.direction * 0.017453292F;
  u.flow[1] = c.flow_scale;
  u.flow[2] = c.flow_strength / 100.0F;
  u.flow[3] = c.curvature / 100.0F;
  u.lighting[0] = c.relief / 100.0F;
  u.lighting[1] = c.light / 100.0F;
  u.lighting[2] = c.shade / 100.0F;
  u.lighting[3] = c.ripples * 0.03F;
  u.texture[0] = c.grain_amount / 100.0F;
  u.texture[1] = c.grain_size;
  u.texture[2] = c.exposure / 100.0F;
  u.texture[3] = c.contrast / 100.0F;
  u.motion[1] = c.vibrance / 100.0F;
  u.motion[2] = static_cast<float>(c.seed & 0xFFFFU) / 1024.0F;
  u.motion[3] = static_cast<float>(c.seed >> 16) / 1024.0F;
  u.output[2] = static_cast<float>(count);
  u.output[3] = c.detail;
  return u;
}

gpu::Extent animated_gradient_surface_size(gpu::Extent output) {
  const std::uint32_t longest = std::max(output.width, output.height);
  const double scale = std::min(double(kMaxSurfaceSide) / double(longest == 0 ? 1 : longest), 1.0);
  return {saturate_round(output.width * scale), saturate_round(output.height * scale)};
}

Result<std::unique_ptr<AnimatedGradientLayer>> AnimatedGradientLayer::create(
    gpu::Device& device, const project::AnimatedGradientConfig& config, gpu::Extent output, std::uint32_t frame_number,
    std::uint32_t fps) {
  std::unique_ptr<AnimatedGradientLayer> layer(new AnimatedGradientLayer());
  auto buffer = device.create_buffer({"Animated gradient uniforms", sizeof(AnimatedGradientUniforms),
                                      gpu::buffer_usage::Uniform | gpu::buffer_usage::CopyDst});
  if (!buffer) return std::unexpected(buffer.error());
  auto surface_layout = device.create_bind_group_layout(
      {"Animated gradient surface layout", {{0, gpu::shader_stage::Fragment, gpu::BindingType::UniformBuffer}}});
  if (!surface_layout) return std::unexpected(surface_layout.error());
  auto composite_layout =
      device.create_bind_group_layout({"Animated gradient composite layout",
                                       {{0, gpu::shader_stage::Fragment, gpu::BindingType::UniformBuffer},
                                        {1, gpu::shader_stage::Fragment, gpu::BindingType::SampledTexture},
                                        {2, gpu::shader_stage::Fragment, gpu::BindingType::Sampler}}});
  if (!composite_layout) return std::unexpected(composite_layout.error());
  auto vs = device.create_shader_module({"../shaders/animated-gradient.wgsl", shaders::animated_gradient_vert});
  auto surface_fs =
      device.create_shader_module({"../shaders/animated-gradient.wgsl", shaders::animated_gradient_surface_frag});
  auto composite_fs =
      device.create_shader_module({"../shaders/animated-gradient.wgsl", shaders::animated_gradient_composite_frag});
  if (!vs) return std::unexpected(vs.error());
  if (!surface_fs) return std::unexpected(surface_fs.error());
  if (!composite_fs) return std::unexpected(composite_fs.error());
  auto surface_pipeline = device.create_render_pipeline({"Animated gradient surface pipeline",
                                                         {*surface_layout},
                                                         {*vs, "vs_main"},
                                                         {*surface_fs, "fs_main"},
                                                         {gpu::TextureFormat::Rgba16Float, std::nullopt},
                                                         gpu::PrimitiveTopology::TriangleList,
                                                         nullptr});
  if (!surface_pipeline) return std::unexpected(surface_pipeline.error());
  auto composite_pipeline = device.create_render_pipeline({"Animated gradient composite pipeline",
                                                           {*composite_layout},
                                                           {*vs, "vs_main"},
                                                           {*composite_fs, "fs_main"},
                                                           {gpu::TextureFormat::Rgba8Unorm, std::nullopt},
                                                           gpu::PrimitiveTopology::TriangleList,
                                                           nullptr});
  if (!composite_pipeline) return std::unexpected(composite_pipeline.error());
  auto sampler = device.create_sampler(
      {"Animated gradient sampler", gpu::FilterMode::Linear, gpu::FilterMode::Linear, gpu::AddressMode::ClampToEdge});
  if (!sampler) return std::unexpected(sampler.error());
  auto surface_group = device.create_bind_group(
      {"Animated gradient surface bind group", *surface_layout, {{0, gpu::BufferBinding{*buffer, 0, 0}}}});
  if (!surface_group) return std::unexpected(surface_group.error());
  layer->buffer_ = *buffer;
  layer->surface_pipeline_ = *surface_pipeline;
  layer->surface_group_ = *surface_group;
  layer->composite_pipeline_ = *composite_pipeline;
  layer->composite_layout_ = *composite_layout;
  layer->sampler_ = *sampler;
  // The first prepare computes, uploads and sizes everything.
  layer->config_ = config.normalized();
  layer->base_ = AnimatedGradientUniforms::from(layer->config_);
  layer->motion_factor_ = layer->config_.motion_speed / 50.0F;
  layer->written_once_ = false;
  if (auto s = layer->prepare(device, config, output, frame_number, fps); !s) return std::unexpected(s.error());
  return layer;
}

Status AnimatedGradientLayer::ensure_surface(gpu::Device& device, gpu::Extent output) {
  const auto size = animated_gradient_surface_size(output);
  if (surface_ && size.width == surface_size_.width && size.height == surface_size_.height) return {};
  auto surface = device.create_texture({"Animated gradient surface",
                                        {std::max(size.width, 1U), std::max(size.height, 1U)},
                                        gpu::TextureFormat::Rgba16Float,
                                        gpu::texture_usage::TextureBinding | gpu::texture_usage::RenderAttachment});
  if (!surface) return std::unexpected(surface.error());
  auto group = device.create_bind_group({"Animated gradient composite bind group",
                                         composite_layout_,
                                         {{0, gpu::BufferBinding{buffer_, 0, 0}}, {1, *surface}, {2, sampler_}}});
  if (!group) return std::unexpected(group.error());
  surface_ = *surface;
  composite_group_ = *group;
  surface_size_ = size;
  surface_dirty_ = true;
  return {};
}

Status AnimatedGradientLayer::prepare(gpu::Device& device, const project::AnimatedGradientConfig& config,
                                      gpu::Extent output, std::uint32_t frame_number, std::uint32_t fps) {
  const float time = frame_time(frame_number, fps);
  const auto normalized = config.normalized();
  if (!(normalized == config_)) {
    config_ = normalized;
    base_ = AnimatedGradientUniforms::from(config_);
    motion_factor_ = config_.motion_speed / 50.0F;
  }
  AnimatedGradientUniforms next = base_;
  next.motion[0] = time * motion_factor_;
  next.output[0] = static_cast<float>(output.width);
  next.output[1] = static_cast<float>(output.height);
  if (!written_once_ || !(next == written_)) {
    if (auto s = device.queue().write_buffer(buffer_, 0, std::as_bytes(std::span(&next, 1))); !s) return s;
    written_ = next;
    written_once_ = true;
    surface_dirty_ = true;
  }
  return ensure_surface(device, output);
}

void AnimatedGradientLayer::render_surface(gpu::CommandEncoder& encoder) {
  if (!surface_dirty_) return;
  encoder.begin_render_pass({"Animated gradient surface pass", surface_, std::array<float, 4>{0, 0, 0, 0}});
  encoder.set_pipeline(surface_pipeline_);
  encoder.set_bind_group(0, surface_group_);
  encoder.draw(3, 1);
  encoder.end_render_pass();
  surface_dirty_ = false;
}

void AnimatedGradientLayer::render(gpu::CommandEncoder& encoder) const {
  encoder.set_pipeline(composite_pipeline_);
  encoder.set_bind_group(0, composite_group_);
  encoder.draw(3, 1);
}

}  // namespace rix::rendering
