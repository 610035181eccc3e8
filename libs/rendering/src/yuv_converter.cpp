#include "rix/rendering/yuv_converter.h"

#include <algorithm>
#include <cstring>

#include "rix/rendering/cpu_yuv.h"
#include "yuv_to_rgba_comp.spv.h"

namespace rix::rendering {

namespace {

std::uint32_t up64(std::uint32_t v) { return ((std::max(v, 1U) - 1U) & ~63U) + 64U; }
std::uint32_t half_up(std::uint32_t v) { return v / 2 + v % 2; }
std::uint64_t align4(std::uint64_t v) { return (v + 3) & ~std::uint64_t{3}; }

YuvConversionError gpu_error(const Error& e) { return {YuvConversionError::Kind::Gpu, {}, 0, 0, e.display()}; }

struct alignas(16) Params {
  std::uint32_t size[4];
  std::uint32_t offsets[4];
  std::uint32_t strides[4];
  std::int32_t k0[4];
  std::int32_t k1[4];
};
static_assert(sizeof(Params) == 80);

// Checks one plane: its stride against the row width, its length against
// stride x rows.
std::expected<void, YuvConversionError> check_plane(const char* name, std::span<const std::uint8_t> bytes,
                                                    std::uint32_t stride, std::uint32_t row, std::uint32_t rows) {
  if (stride < row)
    return std::unexpected(YuvConversionError{YuvConversionError::Kind::PlaneStrideTooSmall, name, row, stride, {}});
  const std::uint64_t need = std::uint64_t{stride} * rows;
  if (bytes.size() < need) {
    return std::unexpected(
        YuvConversionError{YuvConversionError::Kind::PlaneSizeMismatch, name, need, bytes.size(), {}});
  }
  return {};
}

}  // namespace

std::string YuvConversionError::display() const {
  switch (kind) {
    case Kind::PlaneSizeMismatch:
      return plane + " plane size mismatch: expected " + std::to_string(expected) + ", got " + std::to_string(actual);
    case Kind::PlaneStrideTooSmall:
      return plane + " plane stride too small: expected at least " + std::to_string(expected) + ", got " +
             std::to_string(actual);
    case Kind::DimensionExceedsLimit:
      return plane + " dimension (" + std::to_string(actual) + ") exceeds maximum allowed (" +
             std::to_string(expected) + ")";
    case Kind::Gpu: return gpu_text;
  }
  return gpu_text;
}

Result<std::shared_ptr<const YuvConverterPipelines>> YuvConverterPipelines::create(gpu::Device& device) {
  using gpu::BindingType;
  const auto cs = gpu::shader_stage::Compute;
  auto layout = device.create_bind_group_layout({"YUV Converter Bind Group Layout",
                                                 {{0, cs, BindingType::ReadOnlyStorageBuffer},
                                                  {1, cs, BindingType::StorageTexture},
                                                  {2, cs, BindingType::UniformBuffer}}});
  if (!layout) return std::unexpected(layout.error());
  auto module = device.create_shader_module({"YUV to RGBA Converter", shaders::yuv_to_rgba_comp});
  if (!module) return std::unexpected(module.error());
  auto pipeline = device.create_compute_pipeline({"YUV Converter Pipeline", {*layout}, {*module, "cs_main"}, nullptr});
  if (!pipeline) return std::unexpected(pipeline.error());
  return std::make_shared<const YuvConverterPipelines>(YuvConverterPipelines{*layout, *pipeline});
}

Result<YuvToRgbaConverter> YuvToRgbaConverter::create(gpu::Device& device,
                                                      std::shared_ptr<const YuvConverterPipelines> pipelines) {
  YuvToRgbaConverter c;
  c.pipelines_ = std::move(pipelines);
  c.max_texture_ = device.limits().max_texture_dimension_2d;
  for (auto& slot : c.slots_) {
    auto params = device.create_buffer(
        {"YUV Converter Params", sizeof(Params), gpu::buffer_usage::Uniform | gpu::buffer_usage::CopyDst});
    if (!params) return std::unexpected(params.error());
    slot.params = *params;
  }
  if (auto s = c.ensure_texture_capacity(device, 1920, 1080); !s) return std::unexpected(s.error());
  return c;
}

Status YuvToRgbaConverter::ensure_texture_capacity(gpu::Device& device, std::uint32_t width, std::uint32_t height) {
  const std::uint32_t rw = up64(width);
  const std::uint32_t rh = up64(height);
  if (allocated_width_ >= rw && allocated_height_ >= rh) return {};
  const std::uint32_t w = std::max(rw, allocated_width_);
  const std::uint32_t h = std::max(rh, allocated_height_);
  using namespace gpu::texture_usage;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    auto texture = device.create_texture({"RGBA Output Texture " + std::to_string(i),
                                          {w, h},
                                          gpu::TextureFormat::Rgba8Unorm,
                                          CopySrc | CopyDst | TextureBinding | StorageBinding});
    if (!texture) return std::unexpected(texture.error());
    slots_[i].output = *texture;
    slots_[i].bind_group.reset();
  }
  allocated_width_ = w;
  allocated_height_ = h;
  return {};
}

std::expected<void, YuvConversionError> YuvToRgbaConverter::begin(gpu::Device& device, std::uint32_t width,
                                                                  std::uint32_t height) {
  const std::uint32_t max_w = std::min(max_texture_, kMaxVideoWidth);
  const std::uint32_t max_h = std::min(max_texture_, kMaxVideoHeight);
  if (width == 0 || height == 0 || width > max_w || height > max_h) {
    // A fitted size would leave the textures smaller than the planes that
    // are copied into them: the frame is refused instead.
    return std::unexpected(YuvConversionError{YuvConversionError::Kind::DimensionExceedsLimit,
                                              "resolution",
                                              std::max(max_w, max_h),
                                              std::max(width, height),
                                              {}});
  }
  if (auto s = ensure_texture_capacity(device, width, height); !s) return std::unexpected(gpu_error(s.error()));
  current_ ^= 1U;
  return {};
}

YuvToRgbaConverter::Output YuvToRgbaConverter::upload_cpu(gpu::Device& device, std::uint32_t width,
                                                          std::uint32_t height) {
  // The queue writes whole textures: the frame goes into the top-left corner
  // of an image of the allocated size.
  const std::size_t row = std::size_t{allocated_width_} * 4;
  // Outside the frame the image keeps stale bytes: only the frame is read.
  cpu_image_.resize(row * allocated_height_);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::memcpy(cpu_image_.data() + row * y, cpu_rgba_.data() + std::size_t{width} * 4 * y, std::size_t{width} * 4);
  }
  auto& slot = slots_[current_];
  if (auto s = device.queue().write_texture(slot.output, cpu_image_, static_cast<std::uint32_t>(row)); !s) {
    return std::unexpected(gpu_error(s.error()));
  }
  return YuvOutput{slot.output, width, height};
}

YuvToRgbaConverter::Output YuvToRgbaConverter::convert_nv12_cpu(gpu::Device& device, std::span<const std::uint8_t> y,
                                                                std::span<const std::uint8_t> uv, std::uint32_t width,
                                                                std::uint32_t height, std::uint32_t y_stride,
                                                                std::uint32_t uv_stride, YuvColorSpace space) {
  if (auto b = begin(device, width, height); !b) return std::unexpected(b.error());
  cpu_rgba_.resize(std::size_t{width} * 4 * height);
  nv12_to_rgba_simd_with_progress(y, uv, width, height, y_stride, uv_stride, cpu_rgba_, space);
  return upload_cpu(device, width, height);
}

YuvToRgbaConverter::Output YuvToRgbaConverter::convert_yuv420p_cpu(gpu::Device& device, std::span<const std::uint8_t> y,
                                                                   std::span<const std::uint8_t> u,
                                                                   std::span<const std::uint8_t> v, std::uint32_t width,
                                                                   std::uint32_t height, std::uint32_t y_stride,
                                                                   std::uint32_t uv_stride, YuvColorSpace space) {
  if (auto b = begin(device, width, height); !b) return std::unexpected(b.error());
  cpu_rgba_.resize(std::size_t{width} * 4 * height);
  yuv420p_to_rgba_simd_with_progress(y, u, v, width, height, y_stride, uv_stride, cpu_rgba_, space);
  return upload_cpu(device, width, height);
}

YuvToRgbaConverter::Output YuvToRgbaConverter::convert_nv12_to_encoder(
    gpu::Device& device, gpu::CommandEncoder& encoder, std::span<const std::uint8_t> y,
    std::span<const std::uint8_t> uv, std::uint32_t width, std::uint32_t height, std::uint32_t y_stride,
    std::uint32_t uv_stride, YuvColorSpace space) {
  if (auto b = begin(device, width, height); !b) return std::unexpected(b.error());
  if (auto c = check_plane("Y", y, y_stride, width, height); !c) return std::unexpected(c.error());
  if (auto c = check_plane("UV", uv, uv_stride, 2 * half_up(width), half_up(height)); !c) {
    return std::unexpected(c.error());
  }
  const std::array planes{y.first(std::size_t{y_stride} * height), uv.first(std::size_t{uv_stride} * half_up(height))};
  return record(device, encoder, planes, true, width, height, y_stride, uv_stride, space);
}

YuvToRgbaConverter::Output YuvToRgbaConverter::convert_yuv420p_to_encoder(
    gpu::Device& device, gpu::CommandEncoder& encoder, std::span<const std::uint8_t> y, std::span<const std::uint8_t> u,
    std::span<const std::uint8_t> v, std::uint32_t width, std::uint32_t height, std::uint32_t y_stride,
    std::uint32_t uv_stride, YuvColorSpace space) {
  if (auto b = begin(device, width, height); !b) return std::unexpected(b.error());
  const std::uint32_t cw = half_up(width);
  const std::uint32_t ch = half_up(height);
  if (auto c = check_plane("Y", y, y_stride, width, height); !c) return std::unexpected(c.error());
  if (auto c = check_plane("U", u, uv_stride, cw, ch); !c) return std::unexpected(c.error());
  if (auto c = check_plane("V", v, uv_stride, cw, ch); !c) return std::unexpected(c.error());
  const std::size_t chroma = std::size_t{uv_stride} * ch;
  const std::array planes{y.first(std::size_t{y_stride} * height), u.first(chroma), v.first(chroma)};
  return record(device, encoder, planes, false, width, height, y_stride, uv_stride, space);
}

YuvToRgbaConverter::Output YuvToRgbaConverter::record(gpu::Device& device, gpu::CommandEncoder& encoder,
                                                      std::span<const std::span<const std::uint8_t>> planes,
                                                      bool interleaved, std::uint32_t width, std::uint32_t height,
                                                      std::uint32_t y_stride, std::uint32_t uv_stride,
                                                      YuvColorSpace space) {
  auto& slot = slots_[current_];
  std::array<std::uint32_t, 3> offsets{};
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < planes.size(); ++i) {
    offsets[i] = static_cast<std::uint32_t>(total);
    total = align4(total + planes[i].size());
  }
  // A spare word at the end: the shader reads 4 bytes from any offset.
  total += 4;
  if (!slot.planes || slot.planes->size() < total) {
    const std::uint64_t capacity =
        std::max<std::uint64_t>(total, std::uint64_t{allocated_width_} * allocated_height_ * 2);
    auto buffer =
        device.create_buffer({"YUV Plane Buffer", capacity, gpu::buffer_usage::Storage | gpu::buffer_usage::CopyDst});
    if (!buffer) return std::unexpected(gpu_error(buffer.error()));
    slot.planes = *buffer;
    slot.bind_group.reset();
  }
  auto queue = device.queue();
  for (std::size_t i = 0; i < planes.size(); ++i) {
    // Whole words: a plane whose length is not a multiple of 4 gets its tail
    // word padded.
    const std::size_t whole = planes[i].size() & ~std::size_t{3};
    if (whole > 0) {
      if (auto s = queue.write_buffer(slot.planes, offsets[i], std::as_bytes(planes[i].first(whole))); !s) {
        return std::unexpected(gpu_error(s.error()));
      }
    }
    if (whole < planes[i].size()) {
      std::array<std::byte, 4> tail{};
      std::memcpy(tail.data(), planes[i].data() + whole, planes[i].size() - whole);
      if (auto s = queue.write_buffer(slot.planes, offsets[i] + whole, tail); !s) {
        return std::unexpected(gpu_error(s.error()));
      }
    }
  }
  const auto k = yuv_to_rgb_coefficients(space);
  const Params params{{width, height, interleaved ? 1U : 0U, 0},
                      {offsets[0], offsets[1], planes.size() > 2 ? offsets[2] : 0, 0},
                      {y_stride, uv_stride, half_up(width), half_up(height)},
                      {k.y, k.y_offset, k.rv, k.gu},
                      {k.gv, k.bu, 0, 0}};
  if (auto s = queue.write_buffer(slot.params, 0, std::as_bytes(std::span(&params, 1))); !s) {
    return std::unexpected(gpu_error(s.error()));
  }
  if (!slot.bind_group) {
    auto group = device.create_bind_group(
        {"YUV Converter Bind Group (Cached)",
         pipelines_->layout,
         {{0, gpu::BufferBinding{slot.planes}}, {1, slot.output}, {2, gpu::BufferBinding{slot.params}}}});
    if (!group) return std::unexpected(gpu_error(group.error()));
    slot.bind_group = *group;
  }
  encoder.begin_compute_pass();
  encoder.set_compute_pipeline(pipelines_->pipeline);
  encoder.set_compute_bind_group(0, slot.bind_group);
  encoder.dispatch(((width + 3) / 4 + 7) / 8, (height + 7) / 8);
  encoder.end_compute_pass();
  return YuvOutput{slot.output, width, height};
}

}  // namespace rix::rendering
