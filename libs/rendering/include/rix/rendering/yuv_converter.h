#pragma once
// Decoded YUV frames (NV12 or YUV420P planes) to an RGBA texture on the GPU,
// recorded into the caller's encoder, or converted on the CPU and uploaded.
// Both give the same bytes: the shader does the CPU conversion's fixed-point
// arithmetic in the stream's colour space. The planes travel in a storage
// buffer (strides as given); the output textures grow in steps of 64 and
// alternate between two, so the texture of one conversion is untouched by
// the next.
//
// Frames over the size limit are refused: the textures are never made
// smaller than the planes that are copied into them.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "rix/base/error.h"
#include "rix/gpu/device.h"
#include "rix/rendering/color_space.h"

namespace rix::rendering {

struct YuvConversionError {
  enum class Kind : std::uint8_t { PlaneSizeMismatch, PlaneStrideTooSmall, DimensionExceedsLimit, Gpu };
  Kind kind = Kind::Gpu;
  std::string plane;  // "Y", "UV", "U", "V"; "resolution" for the limit
  std::uint64_t expected = 0;
  std::uint64_t actual = 0;
  std::string gpu_text;  // Gpu: the GPU layer's text

  std::string display() const;
};

inline constexpr std::uint32_t kMaxVideoWidth = 7680;
inline constexpr std::uint32_t kMaxVideoHeight = 4320;

// The shared pipelines of the converters of one layer set.
struct YuvConverterPipelines {
  std::shared_ptr<gpu::BindGroupLayout> layout;
  std::shared_ptr<gpu::ComputePipeline> pipeline;

  static Result<std::shared_ptr<const YuvConverterPipelines>> create(gpu::Device& device);
};

// The texture a conversion wrote; the frame is its top-left width x height.
struct YuvOutput {
  std::shared_ptr<gpu::Texture> texture;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class YuvToRgbaConverter {
 public:
  static Result<YuvToRgbaConverter> create(gpu::Device& device, std::shared_ptr<const YuvConverterPipelines> pipelines);

  // Grows the textures to (w, h) raised to multiples of 64; never shrinks.
  Status ensure_texture_capacity(gpu::Device& device, std::uint32_t width, std::uint32_t height);

  using Output = std::expected<YuvOutput, YuvConversionError>;
  Output convert_nv12_cpu(gpu::Device& device, std::span<const std::uint8_t> y, std::span<const std::uint8_t> uv,
                          std::uint32_t width, std::uint32_t height, std::uint32_t y_stride, std::uint32_t uv_stride,
                          YuvColorSpace space);
  Output convert_yuv420p_cpu(gpu::Device& device, std::span<const std::uint8_t> y, std::span<const std::uint8_t> u,
                             std::span<const std::uint8_t> v, std::uint32_t width, std::uint32_t height,
                             std::uint32_t y_stride, std::uint32_t uv_stride, YuvColorSpace space);
  Output convert_nv12_to_encoder(gpu::Device& device, gpu::CommandEncoder& encoder, std::span<const std::uint8_t> y,
                                 std::span<const std::uint8_t> uv, std::uint32_t width, std::uint32_t height,
                                 std::uint32_t y_stride, std::uint32_t uv_stride, YuvColorSpace space);
  Output convert_yuv420p_to_encoder(gpu::Device& device, gpu::CommandEncoder& encoder, std::span<const std::uint8_t> y,
                                    std::span<const std::uint8_t> u, std::span<const std::uint8_t> v,
                                    std::uint32_t width, std::uint32_t height, std::uint32_t y_stride,
                                    std::uint32_t uv_stride, YuvColorSpace space);

  std::uint32_t allocated_width() const { return allocated_width_; }
  std::uint32_t allocated_height() const { return allocated_height_; }
  std::uint32_t current_output() const { return current_; }

 private:
  struct Slot {
    std::shared_ptr<gpu::Texture> output;
    std::shared_ptr<gpu::Buffer> planes;
    std::shared_ptr<gpu::Buffer> params;
    std::shared_ptr<gpu::BindGroup> bind_group;
  };
  YuvToRgbaConverter() = default;
  std::expected<void, YuvConversionError> begin(gpu::Device& device, std::uint32_t width, std::uint32_t height);
  Output upload_cpu(gpu::Device& device, std::uint32_t width, std::uint32_t height);
  Output record(gpu::Device& device, gpu::CommandEncoder& encoder,
                std::span<const std::span<const std::uint8_t>> planes, bool interleaved, std::uint32_t width,
                std::uint32_t height, std::uint32_t y_stride, std::uint32_t uv_stride, YuvColorSpace space);

  std::shared_ptr<const YuvConverterPipelines> pipelines_;
  std::array<Slot, 2> slots_;
  std::uint32_t current_ = 0;
  std::uint32_t allocated_width_ = 0;
  std::uint32_t allocated_height_ = 0;
  std::uint32_t max_texture_ = 0;
  // The CPU path's frame and its upload image, kept between frames.
  std::vector<std::uint8_t> cpu_rgba_;
  std::vector<std::byte> cpu_image_;
};

}  // namespace rix::rendering
