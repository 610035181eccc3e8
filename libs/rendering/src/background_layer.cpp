#include "rix/rendering/background_layer.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "background_vert.spv.h"
#include "gradient_or_color_frag.spv.h"
#include "image_background_frag.spv.h"
#include "rix/log/log.h"
#include "rix/rendering/animated_gradient.h"
#include "rix/rendering/background_image.h"

namespace rix::rendering {

namespace {

constexpr const char* kTarget = "rix_rendering::layers::background";
constexpr std::uint32_t kMaxBackgroundSide = 2560;

void premultiplied(const std::array<float, 4>& c, float (&out)[4]) {
  out[0] = c[0] * c[3];
  out[1] = c[1] * c[3];
  out[2] = c[2] * c[3];
  out[3] = c[3];
}

template <typename T>
std::span<const std::byte> bytes_of(const T& value) {
  return std::as_bytes(std::span(&value, 1));
}

// Float-by-float equality: a NaN never matches, so it always rebuilds.
bool same_background(const Background& a, const Background& b) { return a == b; }

}  // namespace

GradientOrColorUniforms GradientOrColorUniforms::from(const BackgroundColor& colour) {
  GradientOrColorUniforms u;
  premultiplied(colour.rgba, u.start);
  premultiplied(colour.rgba, u.end);
  return u;
}

GradientOrColorUniforms GradientOrColorUniforms::from(const BackgroundGradient& gradient) {
  GradientOrColorUniforms u;
  premultiplied(gradient.start, u.start);
  premultiplied(gradient.end, u.end);
  u.angle = gradient.angle;
  u.noise_intensity = gradient.noise_intensity;
  u.noise_scale = gradient.noise_scale;
  return u;
}

ImageBackgroundUniforms ImageBackgroundUniforms::cover(gpu::Extent output, gpu::Extent image) {
  ImageBackgroundUniforms u;
  u.output_size[0] = static_cast<float>(output.width);
  u.output_size[1] = static_cast<float>(output.height);
  if (output.width == 0 || output.height == 0 || image.width == 0 || image.height == 0) return u;
  const double a = double(image.width) / image.height;
  const double o = double(output.width) / output.height;
  if (a > o) u.x_width = static_cast<float>((1.0 - o / a) / 2.0);
  if (a < o) u.y_height = static_cast<float>((1.0 - a / o) / 2.0);
  return u;
}

std::shared_ptr<gpu::Texture> BackgroundTextureCache::lookup(const std::string& path) {
  std::lock_guard lock(entries_mutex_);
  ++use_counter_;
  auto it = entries_.find(path);
  if (it == entries_.end()) return nullptr;
  it->second.last_use = use_counter_;
  return it->second.texture;
}

std::size_t BackgroundTextureCache::size() const {
  std::lock_guard lock(entries_mutex_);
  return entries_.size();
}

std::size_t BackgroundTextureCache::decodes() const {
  std::lock_guard lock(entries_mutex_);
  return decodes_;
}

std::shared_ptr<gpu::Texture> BackgroundTextureCache::decode_and_upload(const std::string& path, gpu::Device& device) {
  if (auto hit = lookup(path)) return hit;
  std::shared_ptr<std::mutex> path_lock;
  {
    std::lock_guard lock(in_flight_mutex_);
    auto& slot = in_flight_[path];
    if (!slot) slot = std::make_shared<std::mutex>();
    path_lock = slot;
  }
  std::shared_ptr<gpu::Texture> texture;
  {
    std::lock_guard hold(*path_lock);
    texture = lookup(path);
    if (!texture) {
      const std::uint32_t max = std::min(device.limits().max_texture_dimension_2d, kMaxBackgroundSide);
      auto image = decode_background_rgba(path, max);
      {
        std::lock_guard lock(entries_mutex_);
        ++decodes_;
      }
      if (!image) {
        log::warn(kTarget, fmt::format("Failed to load background image '{}': {}. Falling back to solid color.", path,
                                       image.error().display()));
      } else {
        auto made = device.create_texture({"Background Image Texture",
                                           {image->width, image->height},
                                           gpu::TextureFormat::Rgba8Unorm,
                                           gpu::texture_usage::CopyDst | gpu::texture_usage::TextureBinding});
        if (made && device.queue().write_texture(*made, image->pixels, image->width * 4)) {
          texture = *made;
          std::lock_guard lock(entries_mutex_);
          ++use_counter_;
          entries_[path] = {texture, use_counter_};
          while (entries_.size() > capacity_) {
            auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
              return a.second.last_use < b.second.last_use;
            });
            entries_.erase(oldest);
          }
        } else {
          log::warn(kTarget, fmt::format("Failed to load background image '{}': {}. Falling back to solid color.", path,
                                         made ? "upload failed" : made.error().display()));
        }
      }
    }
    std::lock_guard lock(in_flight_mutex_);
    in_flight_.erase(path);
  }
  return texture;
}

Result<std::unique_ptr<BackgroundLayer>> BackgroundLayer::create(gpu::Device& device) {
  std::unique_ptr<BackgroundLayer> layer(new BackgroundLayer());
  auto vs = device.create_shader_module({"../shaders/background.wgsl", shaders::background_vert});
  if (!vs) return std::unexpected(vs.error());
  auto image_fs = device.create_shader_module({"../shaders/image-background.wgsl", shaders::image_background_frag});
  if (!image_fs) return std::unexpected(image_fs.error());
  auto gradient_fs =
      device.create_shader_module({"../shaders/gradient-or-color.wgsl", shaders::gradient_or_color_frag});
  if (!gradient_fs) return std::unexpected(gradient_fs.error());

  auto image_layout = device.create_bind_group_layout(
      {"ImageBackgroundBindGroupLayout",
       {{0, gpu::shader_stage::Vertex | gpu::shader_stage::Fragment, gpu::BindingType::UniformBuffer},
        {1, gpu::shader_stage::Fragment, gpu::BindingType::SampledTexture},
        {2, gpu::shader_stage::Fragment, gpu::BindingType::Sampler}}});
  if (!image_layout) return std::unexpected(image_layout.error());
  auto image_pipeline = device.create_render_pipeline({"ImageBackgroundPipeline",
                                                       {*image_layout},
                                                       {*vs, "vs_main"},
                                                       {*image_fs, "fs_main"},
                                                       {gpu::TextureFormat::Rgba8Unorm, std::nullopt},
                                                       gpu::PrimitiveTopology::TriangleList,
                                                       nullptr});
  if (!image_pipeline) return std::unexpected(image_pipeline.error());

  auto gradient_layout = device.create_bind_group_layout(
      {"gradient-or-color.wgsl Bind Group Layout",
       {{0, gpu::shader_stage::Vertex | gpu::shader_stage::Fragment, gpu::BindingType::UniformBuffer}}});
  if (!gradient_layout) return std::unexpected(gradient_layout.error());
  // The colours are premultiplied: the source colour is taken as it is (a
  // straight-alpha blend would apply the alpha a second time).
  const gpu::BlendState premultiplied_blend{
      {gpu::BlendComponent::Factor::One, gpu::BlendComponent::Factor::OneMinusSrcAlpha},
      {gpu::BlendComponent::Factor::One, gpu::BlendComponent::Factor::OneMinusSrcAlpha}};
  auto gradient_pipeline = device.create_render_pipeline({"Render Pipeline",
                                                          {*gradient_layout},
                                                          {*vs, "vs_main"},
                                                          {*gradient_fs, "fs_main"},
                                                          {gpu::TextureFormat::Rgba8Unorm, premultiplied_blend},
                                                          gpu::PrimitiveTopology::TriangleList,
                                                          nullptr});
  if (!gradient_pipeline) return std::unexpected(gradient_pipeline.error());
  auto sampler =
      device.create_sampler({"", gpu::FilterMode::Linear, gpu::FilterMode::Linear, gpu::AddressMode::ClampToEdge});
  if (!sampler) return std::unexpected(sampler.error());

  layer->image_layout_ = *image_layout;
  layer->image_pipeline_ = *image_pipeline;
  layer->image_sampler_ = *sampler;
  layer->gradient_layout_ = *gradient_layout;
  layer->gradient_pipeline_ = *gradient_pipeline;
  return layer;
}

BackgroundLayer::~BackgroundLayer() = default;

Status BackgroundLayer::build_colour_or_gradient(gpu::Device& device, const GradientOrColorUniforms& uniforms) {
  auto buffer = device.create_buffer({"GradientOrColorUniforms Buffer", sizeof(GradientOrColorUniforms),
                                      gpu::buffer_usage::Uniform | gpu::buffer_usage::CopyDst});
  if (!buffer) return std::unexpected(buffer.error());
  if (auto s = device.queue().write_buffer(*buffer, 0, bytes_of(uniforms)); !s) return s;
  ++generation_;
  auto group = device.create_bind_group({"bind_group", gradient_layout_, {{0, gpu::BufferBinding{*buffer, 0, 0}}}});
  if (!group) return std::unexpected(group.error());
  prepared_ = Plain{{}, *buffer, *group};
  return {};
}

Status BackgroundLayer::prepare(gpu::Device& device, const Background& background, const BackgroundFrame& frame,
                                BackgroundTextureCache& cache) {
  if (const auto* colour = std::get_if<BackgroundColor>(&background)) {
    if (const auto* plain = std::get_if<Plain>(&prepared_); plain && same_background(plain->key, background)) {
      return {};
    }
    if (auto s = build_colour_or_gradient(device, GradientOrColorUniforms::from(*colour)); !s) return s;
    std::get<Plain>(prepared_).key = background;
    return {};
  }
  if (const auto* gradient = std::get_if<BackgroundGradient>(&background)) {
    if (const auto* plain = std::get_if<Plain>(&prepared_); plain && same_background(plain->key, background)) {
      return {};
    }
    if (auto s = build_colour_or_gradient(device, GradientOrColorUniforms::from(*gradient)); !s) return s;
    std::get<Plain>(prepared_).key = background;
    return {};
  }
  if (const auto* animated = std::get_if<BackgroundAnimatedGradient>(&background)) {
    if (auto* layer = std::get_if<std::unique_ptr<AnimatedGradientLayer>>(&prepared_)) {
      return (*layer)->prepare(device, animated->config, frame.output_size, frame.frame_number, frame.fps);
    }
    ++generation_;
    auto layer =
        AnimatedGradientLayer::create(device, animated->config, frame.output_size, frame.frame_number, frame.fps);
    if (!layer) return std::unexpected(layer.error());
    prepared_ = std::move(*layer);
    return {};
  }
  const auto& image = std::get<BackgroundImage>(background);
  // Same path and same output size: the margins still hold. A new output
  // size recomputes them (the texture is kept).
  std::shared_ptr<gpu::Texture> texture;
  if (const auto* held = std::get_if<Image>(&prepared_); held && held->path == image.path) {
    if (held->output_size.width == frame.output_size.width && held->output_size.height == frame.output_size.height) {
      return {};
    }
    texture = held->texture;
  } else {
    texture = cache.decode_and_upload(image.path, device);
  }
  if (!texture) {
    if (auto s = build_colour_or_gradient(device, GradientOrColorUniforms::from(BackgroundColor{{1, 1, 1, 1}})); !s) {
      return s;
    }
    std::get<Plain>(prepared_).key = BackgroundColor{{1, 1, 1, 1}};
    return {};
  }
  const auto uniforms = ImageBackgroundUniforms::cover(frame.output_size, texture->size());
  auto buffer = device.create_buffer({"Image Background Uniforms", sizeof(ImageBackgroundUniforms),
                                      gpu::buffer_usage::Uniform | gpu::buffer_usage::CopyDst});
  if (!buffer) return std::unexpected(buffer.error());
  if (auto s = device.queue().write_buffer(*buffer, 0, bytes_of(uniforms)); !s) return s;
  ++generation_;
  auto group = device.create_bind_group({"ImageBackgroundBindGroup",
                                         image_layout_,
                                         {{0, gpu::BufferBinding{*buffer, 0, 0}}, {1, texture}, {2, image_sampler_}}});
  if (!group) return std::unexpected(group.error());
  prepared_ = Image{image.path, frame.output_size, texture, *group};
  return {};
}

void BackgroundLayer::render_surface(gpu::CommandEncoder& encoder) {
  if (auto* layer = std::get_if<std::unique_ptr<AnimatedGradientLayer>>(&prepared_)) (*layer)->render_surface(encoder);
}

void BackgroundLayer::render(gpu::CommandEncoder& encoder) const {
  if (const auto* plain = std::get_if<Plain>(&prepared_)) {
    encoder.set_pipeline(gradient_pipeline_);
    encoder.set_bind_group(0, plain->group);
    encoder.draw(4, 1);
  } else if (const auto* image = std::get_if<Image>(&prepared_)) {
    encoder.set_pipeline(image_pipeline_);
    encoder.set_bind_group(0, image->group);
    encoder.draw(4, 1);
  } else if (const auto* layer = std::get_if<std::unique_ptr<AnimatedGradientLayer>>(&prepared_)) {
    (*layer)->render(encoder);
  }
}

}  // namespace rix::rendering
