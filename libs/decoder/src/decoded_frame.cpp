#include "rix/decoder/decoded_frame.h"

#include <cstring>
#include <limits>

namespace rix::decoder {

namespace {

// a × b in 32 bits, nothing on overflow.
std::optional<std::uint32_t> mul32(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t p = std::uint64_t{a} * b;
  if (p > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(p);
}

std::optional<std::uint32_t> add32(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t s = std::uint64_t{a} + b;
  if (s > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(s);
}

const std::vector<std::uint8_t>& empty_bytes() {
  static const std::vector<std::uint8_t> empty;
  return empty;
}

}  // namespace

const std::vector<std::uint8_t>& SurfaceFrameData::cpu_copy() {
  std::call_once(copied_, [this] {
    const std::lock_guard lock(mutex_);
    if (!pixel_buffer_) return;
    PixelBuffer& pb = *pixel_buffer_;
    if (pb.lock_base_address_read_only()) {
      std::size_t total = 0;
      const std::size_t planes = pb.plane_count() < 2 ? pb.plane_count() : 2;
      for (std::size_t p = 0; p < planes; ++p) total += pb.bytes_per_row(p) * pb.plane_height(p);
      cpu_copy_.resize(total);
      std::size_t at = 0;
      for (std::size_t p = 0; p < planes; ++p) {
        const std::size_t n = pb.bytes_per_row(p) * pb.plane_height(p);
        if (n > 0) std::memcpy(cpu_copy_.data() + at, pb.plane_base_address(p), n);
        at += n;
      }
      pb.unlock_base_address_read_only();
    }
    // The buffer goes either way: a frame copied once never reaches the GPU.
    pixel_buffer_.reset();
  });
  return cpu_copy_;
}

bool SurfaceFrameData::with_pixel_buffer(const std::function<void(PixelBuffer&)>& fn) {
  const std::lock_guard lock(mutex_);
  if (!pixel_buffer_) return false;
  fn(*pixel_buffer_);
  return true;
}

bool SurfaceFrameData::has_pixel_buffer() {
  const std::lock_guard lock(mutex_);
  return pixel_buffer_ != nullptr;
}

DecodedFrame DecodedFrame::from_bytes(std::vector<std::uint8_t> data, std::uint32_t width, std::uint32_t height,
                                      std::uint32_t y_stride, std::uint32_t uv_stride, PixelFormat format) {
  DecodedFrame f;
  f.data_ = std::make_shared<const std::vector<std::uint8_t>>(std::move(data));
  f.width_ = width;
  f.height_ = height;
  f.y_stride_ = y_stride;
  f.uv_stride_ = uv_stride;
  f.format_ = format;
  return f;
}

std::optional<DecodedFrame> DecodedFrame::from_surface(std::unique_ptr<PixelBuffer> buffer) {
  if (!buffer || buffer->pixel_format_type() != kPixelFormat420v || !buffer->has_surface() || buffer->plane_count() < 2)
    return std::nullopt;
  DecodedFrame f;
  f.width_ = buffer->width();
  f.height_ = buffer->height();
  f.y_stride_ = static_cast<std::uint32_t>(buffer->bytes_per_row(0));
  f.uv_stride_ = static_cast<std::uint32_t>(buffer->bytes_per_row(1));
  f.format_ = PixelFormat::Nv12;
  f.surface_ = std::make_shared<SurfaceFrameData>(std::move(buffer));
  return f;
}

ByteSpan DecodedFrame::cpu_data() const {
  if (data_ && !data_->empty()) return *data_;
  if (surface_) return surface_->cpu_copy();
  return data_ ? ByteSpan(*data_) : ByteSpan(empty_bytes());
}

std::optional<ByteSpan> DecodedFrame::y_plane() const {
  if (format_ == PixelFormat::Rgba) return std::nullopt;
  const auto size = mul32(y_stride_, height_);
  if (!size) return std::nullopt;
  const ByteSpan d = cpu_data();
  if (d.size() < *size) return std::nullopt;
  return d.first(*size);
}

std::optional<ByteSpan> DecodedFrame::uv_plane() const {
  if (format_ != PixelFormat::Nv12) return std::nullopt;
  const auto offset = mul32(y_stride_, height_);
  if (!offset) return std::nullopt;
  const ByteSpan d = cpu_data();
  if (d.size() < *offset) return std::nullopt;
  return d.subspan(*offset);
}

std::optional<ByteSpan> DecodedFrame::u_plane() const {
  if (format_ != PixelFormat::Yuv420p) return std::nullopt;
  const auto offset = mul32(y_stride_, height_);
  const auto size = mul32(uv_stride_, chroma_rows());
  if (!offset || !size) return std::nullopt;
  const auto end = add32(*offset, *size);
  if (!end) return std::nullopt;
  const ByteSpan d = cpu_data();
  if (d.size() < *end) return std::nullopt;
  return d.subspan(*offset, *size);
}

std::optional<ByteSpan> DecodedFrame::v_plane() const {
  if (format_ != PixelFormat::Yuv420p) return std::nullopt;
  const auto y_size = mul32(y_stride_, height_);
  const auto u_size = mul32(uv_stride_, chroma_rows());
  if (!y_size || !u_size) return std::nullopt;
  const auto offset = add32(*y_size, *u_size);
  if (!offset) return std::nullopt;
  const ByteSpan d = cpu_data();
  if (d.size() < *offset) return std::nullopt;
  return d.subspan(*offset);
}

}  // namespace rix::decoder
