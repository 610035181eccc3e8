#pragma once
// The background behind the video card: a colour, a linear gradient with
// optional film noise, an image covering the output, or the animated
// gradient. prepare() brings the layer to a frame's background and creates
// GPU objects only when it changed; render() records the draw inside the
// frame's first pass (render_surface() first, outside any pass, for the
// animated gradient).

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "rix/base/error.h"
#include "rix/gpu/command.h"
#include "rix/gpu/device.h"
#include "rix/rendering/background.h"

namespace rix::rendering {

class AnimatedGradientLayer;

// Colours premultiplied by their alpha (drawn with a premultiplied blend).
struct GradientOrColorUniforms {
  float start[4] = {0, 0, 0, 0};
  float end[4] = {0, 0, 0, 0};
  float angle = 0;
  float noise_intensity = 0;
  float noise_scale = 0;
  float _padding = 0;

  // Colour or gradient only.
  static GradientOrColorUniforms from(const BackgroundColor& colour);
  static GradientOrColorUniforms from(const BackgroundGradient& gradient);
};
static_assert(sizeof(GradientOrColorUniforms) == 48);
static_assert(offsetof(GradientOrColorUniforms, end) == 16);
static_assert(offsetof(GradientOrColorUniforms, angle) == 32);
static_assert(offsetof(GradientOrColorUniforms, noise_scale) == 40);

// The cover margins (texture UV cut from each side) of an image on an output.
struct ImageBackgroundUniforms {
  float output_size[2] = {0, 0};
  float padding = 0;
  float x_width = 0;
  float y_height = 0;
  float _padding = 0;

  static ImageBackgroundUniforms cover(gpu::Extent output, gpu::Extent image);
};
static_assert(sizeof(ImageBackgroundUniforms) == 24);
static_assert(offsetof(ImageBackgroundUniforms, x_width) == 12);
static_assert(offsetof(ImageBackgroundUniforms, y_height) == 16);

// Decoded and uploaded background images of one device, the least recently
// used dropped beyond the capacity. Thread-safe; loads of one path are
// serialised (the second caller finds the first one's texture), loads of
// different paths run in parallel.
class BackgroundTextureCache {
 public:
  explicit BackgroundTextureCache(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  // The texture of the image at `path`, or none when it cannot be loaded
  // (logged). Decodes on the calling thread, bounded to min(device limit,
  // 2560) per side.
  std::shared_ptr<gpu::Texture> decode_and_upload(const std::string& path, gpu::Device& device);

  std::size_t size() const;
  std::size_t decodes() const;

 private:
  std::shared_ptr<gpu::Texture> lookup(const std::string& path);

  struct Entry {
    std::shared_ptr<gpu::Texture> texture;
    std::uint64_t last_use = 0;
  };
  std::size_t capacity_;
  mutable std::mutex in_flight_mutex_;
  std::map<std::string, std::shared_ptr<std::mutex>> in_flight_;
  mutable std::mutex entries_mutex_;
  std::map<std::string, Entry> entries_;
  std::uint64_t use_counter_ = 0;
  std::size_t decodes_ = 0;
};

// What the background of one frame depends on besides its description.
struct BackgroundFrame {
  gpu::Extent output_size;
  std::uint32_t frame_number = 0;
  std::uint32_t fps = 0;
};

class BackgroundLayer {
 public:
  static Result<std::unique_ptr<BackgroundLayer>> create(gpu::Device& device);
  ~BackgroundLayer();

  // Brings the layer to `background`; an image that cannot be loaded is
  // drawn white. Errors are the device's only.
  Status prepare(gpu::Device& device, const Background& background, const BackgroundFrame& frame,
                 BackgroundTextureCache& cache);
  // The animated gradient's surface pass when it is due (outside any pass).
  void render_surface(gpu::CommandEncoder& encoder);
  // Inside the frame's background pass.
  void render(gpu::CommandEncoder& encoder) const;

  // Increases each time a new background is built (the identity of the
  // background for the blurred-background cache).
  std::uint64_t generation() const { return generation_; }
  bool is_prepared() const { return !std::holds_alternative<std::monostate>(prepared_); }

 private:
  BackgroundLayer() = default;
  Status build_colour_or_gradient(gpu::Device& device, const GradientOrColorUniforms& uniforms);

  struct Plain {
    Background key;  // the colour or gradient drawn
    std::shared_ptr<gpu::Buffer> buffer;
    std::shared_ptr<gpu::BindGroup> group;
  };
  struct Image {
    std::string path;
    gpu::Extent output_size;  // the cover margins follow the output size
    std::shared_ptr<gpu::Texture> texture;
    std::shared_ptr<gpu::BindGroup> group;
  };
  std::variant<std::monostate, Plain, Image, std::unique_ptr<AnimatedGradientLayer>> prepared_;

  std::shared_ptr<gpu::BindGroupLayout> image_layout_;
  std::shared_ptr<gpu::RenderPipeline> image_pipeline_;
  std::shared_ptr<gpu::Sampler> image_sampler_;
  std::shared_ptr<gpu::BindGroupLayout> gradient_layout_;
  std::shared_ptr<gpu::RenderPipeline> gradient_pipeline_;
  std::uint64_t generation_ = 0;
};

}  // namespace rix::rendering
