#include "rix/rendering/background_effects.h"

#include <cstring>

#include "background_blur_frag.spv.h"
#include "background_vert.spv.h"
#include "color_grade_pass_frag.spv.h"

namespace rix::rendering {

namespace {

template <typename T>
std::span<const std::byte> bytes_of(const T& value) {
  return std::as_bytes(std::span(&value, 1));
}

Result<std::shared_ptr<gpu::RenderPipeline>> replace_pipeline(gpu::Device& device, const std::string& label,
                                                              const std::shared_ptr<gpu::BindGroupLayout>& layout,
                                                              std::span<const std::uint32_t> fragment,
                                                              const std::string& shader_label) {
  auto vs = device.create_shader_module({shader_label, shaders::background_vert});
  if (!vs) return std::unexpected(vs.error());
  auto fs = device.create_shader_module({shader_label, fragment});
  if (!fs) return std::unexpected(fs.error());
  return device.create_render_pipeline({label,
                                        {layout},
                                        {*vs, "vs_main"},
                                        {*fs, "fs_main"},
                                        {gpu::TextureFormat::Rgba8Unorm, std::nullopt},
                                        gpu::PrimitiveTopology::TriangleList,
                                        nullptr});
}

}  // namespace

Result<std::unique_ptr<BlurLayer>> BlurLayer::create(gpu::Device& device) {
  std::unique_ptr<BlurLayer> layer(new BlurLayer());
  auto sampler =
      device.create_sampler({"", gpu::FilterMode::Linear, gpu::FilterMode::Linear, gpu::AddressMode::ClampToEdge});
  if (!sampler) return std::unexpected(sampler.error());
  std::shared_ptr<gpu::Buffer> buffers[2];
  for (int i = 0; i < 2; ++i) {
    auto buffer = device.create_buffer({"BackgroundBlur Uniform Buffer", sizeof(BlurUniforms),
                                        gpu::buffer_usage::Uniform | gpu::buffer_usage::CopyDst});
    if (!buffer) return std::unexpected(buffer.error());
    BlurUniforms initial;
    initial.direction = static_cast<float>(i);
    if (auto s = device.queue().write_buffer(*buffer, 0, bytes_of(initial)); !s) return std::unexpected(s.error());
    buffers[i] = *buffer;
  }
  auto layout = device.create_bind_group_layout(
      {"background-blur Bind Group Layout",
       {{0, gpu::shader_stage::Vertex | gpu::shader_stage::Fragment, gpu::BindingType::UniformBuffer},
        {1, gpu::shader_stage::Fragment, gpu::BindingType::SampledTexture},
        {2, gpu::shader_stage::Fragment, gpu::BindingType::Sampler}}});
  if (!layout) return std::unexpected(layout.error());
  auto pipeline = replace_pipeline(device, "Background Blur Pipeline", *layout, shaders::background_blur_frag,
                                   "Background Blur Shader");
  if (!pipeline) return std::unexpected(pipeline.error());
  layer->sampler_ = *sampler;
  layer->horizontal_ = buffers[0];
  layer->vertical_ = buffers[1];
  layer->layout_ = *layout;
  layer->pipeline_ = *pipeline;
  return layer;
}

Status BlurLayer::prepare(gpu::Device& device, double blur_amount, gpu::Extent output_size) {
  blur_amount_ = blur_amount;
  if (blur_amount <= 0) return {};
  const auto strength = static_cast<float>(blur_amount / 100.0);
  const std::array<float, 4> record{static_cast<float>(output_size.width), static_cast<float>(output_size.height),
                                    strength, 0.0F};
  if (last_written_ == record) return {};
  BlurUniforms u{{record[0], record[1]}, strength, 0};
  if (auto s = device.queue().write_buffer(horizontal_, 0, bytes_of(u)); !s) return s;
  u.direction = 1;
  if (auto s = device.queue().write_buffer(vertical_, 0, bytes_of(u)); !s) return s;
  last_written_ = record;
  ++uniform_writes_;
  return {};
}

Status BlurLayer::render_pass(gpu::Device& device, gpu::CommandEncoder& encoder,
                              const std::shared_ptr<gpu::Texture>& source, Direction direction) {
  const auto& buffer = direction == Direction::Horizontal ? horizontal_ : vertical_;
  auto group = device.create_bind_group(
      {"BackgroundBlur Bind Group", layout_, {{0, gpu::BufferBinding{buffer, 0, 0}}, {1, source}, {2, sampler_}}});
  if (!group) return std::unexpected(group.error());
  encoder.set_pipeline(pipeline_);
  encoder.set_bind_group(0, *group);
  encoder.draw(4, 1);
  return {};
}

Status BlurLayer::store(gpu::Device& device, gpu::CommandEncoder& encoder, const BlurCacheKey& key,
                        const std::shared_ptr<gpu::Texture>& source) {
  const auto size = source->size();
  if (!cache_texture_ || cache_texture_->size().width != size.width || cache_texture_->size().height != size.height ||
      cache_texture_->format() != source->format()) {
    cache_texture_.reset();
    auto made = device.create_texture({"Blurred Background Cache", size, source->format(),
                                       gpu::texture_usage::CopySrc | gpu::texture_usage::CopyDst});
    if (!made) return std::unexpected(made.error());
    cache_texture_ = *made;
  }
  encoder.copy_texture_to_texture(source, cache_texture_, size.width, size.height);
  cache_key_ = key;
  return {};
}

std::shared_ptr<gpu::Texture> BlurLayer::cached(const BlurCacheKey& key) const {
  if (cache_texture_ && cache_key_ == key) return cache_texture_;
  return nullptr;
}

Result<std::unique_ptr<ColorGradePass>> ColorGradePass::create(gpu::Device& device) {
  std::unique_ptr<ColorGradePass> pass(new ColorGradePass());
  auto buffer = device.create_buffer({"ColorGrade Uniform Buffer", sizeof(ColorGradeUniforms),
                                      gpu::buffer_usage::Uniform | gpu::buffer_usage::CopyDst});
  if (!buffer) return std::unexpected(buffer.error());
  if (auto s = device.queue().write_buffer(*buffer, 0, bytes_of(ColorGradeUniforms{})); !s) {
    return std::unexpected(s.error());
  }
  auto layout = device.create_bind_group_layout(
      {"color-grade Bind Group Layout",
       {{0, gpu::shader_stage::Vertex | gpu::shader_stage::Fragment, gpu::BindingType::UniformBuffer},
        {1, gpu::shader_stage::Fragment, gpu::BindingType::SampledTexture}}});
  if (!layout) return std::unexpected(layout.error());
  auto pipeline =
      replace_pipeline(device, "Color Grade Pipeline", *layout, shaders::color_grade_pass_frag, "Color Grade Shader");
  if (!pipeline) return std::unexpected(pipeline.error());
  pass->buffer_ = *buffer;
  pass->layout_ = *layout;
  pass->pipeline_ = *pipeline;
  return pass;
}

Status ColorGradePass::set_grade(gpu::Device& device, const ColorGradeUniformParams& screen_grade) {
  enabled_ = screen_grade.grain_params[2] > 0.5F;
  if (!enabled_) return {};
  ColorGradeUniforms u;
  std::memcpy(u.color_adjust_a, screen_grade.color_adjust_a, sizeof u.color_adjust_a);
  std::memcpy(u.color_adjust_b, screen_grade.color_adjust_b, sizeof u.color_adjust_b);
  std::memcpy(u.grain_params, screen_grade.grain_params, sizeof u.grain_params);
  return device.queue().write_buffer(buffer_, 0, bytes_of(u));
}

Status ColorGradePass::render_pass(gpu::Device& device, gpu::CommandEncoder& encoder,
                                   const std::shared_ptr<gpu::Texture>& source) {
  auto group = device.create_bind_group(
      {"ColorGrade Bind Group", layout_, {{0, gpu::BufferBinding{buffer_, 0, 0}}, {1, source}}});
  if (!group) return std::unexpected(group.error());
  encoder.set_pipeline(pipeline_);
  encoder.set_bind_group(0, *group);
  encoder.draw(3, 1);
  return {};
}

}  // namespace rix::rendering
