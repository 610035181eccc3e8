#pragma once
// What may happen to the background after its pass and before the card is
// drawn over it: a two-pass separable Gaussian blur (horizontal A -> B, then
// vertical B -> A) with a copy of the blurred result kept for unchanged later
// frames, and the screen colour grade (current target -> the other one).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "rix/base/error.h"
#include "rix/gpu/command.h"
#include "rix/gpu/device.h"
#include "rix/rendering/composite_uniforms.h"

namespace rix::rendering {

struct BlurUniforms {
  float output_size[2] = {0, 0};
  float blur_strength = 0;
  float direction = 0;  // 0 horizontal, 1 vertical
};
static_assert(sizeof(BlurUniforms) == 16);

// The identity of a blurred background.
struct BlurCacheKey {
  std::uint64_t background_generation = 0;
  double blur_amount = 0;
  std::uint32_t output_width = 0;
  std::uint32_t output_height = 0;
  std::uint32_t target_width = 0;
  std::uint32_t target_height = 0;
  bool operator==(const BlurCacheKey&) const = default;
};

class BlurLayer {
 public:
  enum class Direction : std::uint8_t { Horizontal, Vertical };

  static Result<std::unique_ptr<BlurLayer>> create(gpu::Device& device);

  // The frame's background blur (0..100) at this output size; the buffers
  // are rewritten only when either changed.
  Status prepare(gpu::Device& device, double blur_amount, gpu::Extent output_size);
  // One blur pass reading `source`, inside the caller's pass on the other
  // target.
  Status render_pass(gpu::Device& device, gpu::CommandEncoder& encoder, const std::shared_ptr<gpu::Texture>& source,
                     Direction direction);
  // Keeps a copy of the blurred `source` under `key`.
  Status store(gpu::Device& device, gpu::CommandEncoder& encoder, const BlurCacheKey& key,
               const std::shared_ptr<gpu::Texture>& source);
  // The kept copy when its key is `key`.
  std::shared_ptr<gpu::Texture> cached(const BlurCacheKey& key) const;

  double blur_amount() const { return blur_amount_; }
  std::uint64_t uniform_writes() const { return uniform_writes_; }

 private:
  BlurLayer() = default;
  std::optional<BlurCacheKey> cache_key_;
  std::shared_ptr<gpu::Texture> cache_texture_;
  std::shared_ptr<gpu::Sampler> sampler_;
  std::shared_ptr<gpu::Buffer> horizontal_;
  std::shared_ptr<gpu::Buffer> vertical_;
  std::shared_ptr<gpu::BindGroupLayout> layout_;
  std::shared_ptr<gpu::RenderPipeline> pipeline_;
  double blur_amount_ = 0;
  std::optional<std::array<float, 4>> last_written_;
  std::uint64_t uniform_writes_ = 0;
};

struct ColorGradeUniforms {
  float color_adjust_a[4] = {0, 0, 0, 0};
  float color_adjust_b[4] = {0, 0, 0, 0};
  float grain_params[4] = {0, 0, 0, 0};
};
static_assert(sizeof(ColorGradeUniforms) == 48);

class ColorGradePass {
 public:
  static Result<std::unique_ptr<ColorGradePass>> create(gpu::Device& device);

  // Enables the pass when the screen grade is active and writes it.
  Status set_grade(gpu::Device& device, const ColorGradeUniformParams& screen_grade);
  bool enabled() const { return enabled_; }
  // Inside the caller's pass on the other target, reading `source`.
  Status render_pass(gpu::Device& device, gpu::CommandEncoder& encoder, const std::shared_ptr<gpu::Texture>& source);

 private:
  ColorGradePass() = default;
  std::shared_ptr<gpu::Buffer> buffer_;
  std::shared_ptr<gpu::BindGroupLayout> layout_;
  std::shared_ptr<gpu::RenderPipeline> pipeline_;
  bool enabled_ = false;
};

}  // namespace rix::rendering
