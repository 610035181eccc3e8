#pragma once
// The one decoded video frame every decoder hands out and every converter and
// layer takes: shared, immutable CPU bytes in RGBA, NV12 or YUV420P layout,
// or a retained NV12 pixel buffer for zero-copy GPU conversion that is copied
// to CPU bytes on the first plane access. Clones share all pixel storage.
//
// Linux has no shared decoder surfaces; PixelBuffer is the small interface a
// zero-copy producer would implement (bi-planar 4:2:0 video range, read-only
// base-address locking, per-plane rows). No decoder here builds that form, so
// every frame in practice carries owned bytes.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace rix::decoder {

enum class PixelFormat : std::uint8_t {
  Rgba = 0,
  Nv12 = 1,
  Yuv420p = 2,
};

using ByteSpan = std::span<const std::uint8_t>;

// The YUV matrix and range a frame's Y/Cb/Cr bytes were encoded with, as the
// stream tags them; untagged video is BT.601 limited range. RGBA frames have
// already been converted with them.
enum class YuvMatrix : std::uint8_t { Bt601 = 0, Bt709 = 1, Bt2020 = 2 };
enum class YuvRange : std::uint8_t { Limited = 0, Full = 1 };
struct ColourTags {
  YuvMatrix matrix = YuvMatrix::Bt601;
  YuvRange range = YuvRange::Limited;
  friend bool operator==(const ColourTags&, const ColourTags&) = default;
};

// The four-character code of bi-planar 4:2:0 video-range pixel buffers.
inline constexpr std::uint32_t kPixelFormat420v = 0x34323076;  // '420v'

// A decoder's retained output buffer. Owning the object is owning one retain;
// destroying it is the release.
class PixelBuffer {
 public:
  virtual ~PixelBuffer() = default;
  virtual std::uint32_t pixel_format_type() const = 0;
  // Whether a shared surface backs the buffer.
  virtual bool has_surface() const = 0;
  virtual std::uint32_t width() const = 0;
  virtual std::uint32_t height() const = 0;
  virtual std::size_t plane_count() const = 0;
  virtual std::size_t bytes_per_row(std::size_t plane) const = 0;
  virtual std::size_t plane_height(std::size_t plane) const = 0;
  // Read-only lock of the base address; false when it cannot be locked.
  virtual bool lock_base_address_read_only() = 0;
  virtual void unlock_base_address_read_only() = 0;
  // Valid between lock and unlock.
  virtual const std::uint8_t* plane_base_address(std::size_t plane) const = 0;
};

// The holder shared by every clone of a zero-copy frame.
class SurfaceFrameData {
 public:
  explicit SurfaceFrameData(std::unique_ptr<PixelBuffer> buffer) : pixel_buffer_(std::move(buffer)) {}

  // The CPU copy of both planes, made on the first call on any clone; the
  // pixel buffer is released once it is made. When the buffer is already
  // gone, or its base address cannot be locked, the copy is empty.
  const std::vector<std::uint8_t>& cpu_copy();

  // Runs fn on the retained pixel buffer under the holder's lock, so that it
  // never overlaps the CPU copy; false when the copy has been made (the buffer
  // is gone) and fn did not run.
  bool with_pixel_buffer(const std::function<void(PixelBuffer&)>& fn);

  bool has_pixel_buffer();

 private:
  std::once_flag copied_;
  std::vector<std::uint8_t> cpu_copy_;
  std::mutex mutex_;
  std::unique_ptr<PixelBuffer> pixel_buffer_;
};

class DecodedFrame {
 public:
  DecodedFrame() = default;

  // Wraps owned bytes laid out as `format` says; no surface.
  static DecodedFrame from_bytes(std::vector<std::uint8_t> data, std::uint32_t width, std::uint32_t height,
                                 std::uint32_t y_stride, std::uint32_t uv_stride, PixelFormat format);
  // Takes over one retain of a '420v' pixel buffer backed by a shared
  // surface; nothing (and the buffer released) for any other buffer.
  static std::optional<DecodedFrame> from_surface(std::unique_ptr<PixelBuffer> buffer);

  // The CPU bytes: owned data, else the surface's CPU copy (made now on first
  // use), else empty.
  ByteSpan cpu_data() const;

  // Plane views; none copies pixel data. Nothing for the wrong format, a plane
  // size or offset beyond 32 bits, or too few bytes.
  std::optional<ByteSpan> y_plane() const;
  std::optional<ByteSpan> uv_plane() const;
  std::optional<ByteSpan> u_plane() const;
  std::optional<ByteSpan> v_plane() const;

  // Rows of each chroma plane of a 4:2:0 frame: the height halved, rounded up,
  // so the last row of an odd-height frame keeps its chroma.
  std::uint32_t chroma_rows() const { return (height_ + 1) / 2; }

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::uint32_t y_stride() const { return y_stride_; }
  std::uint32_t uv_stride() const { return uv_stride_; }
  PixelFormat format() const { return format_; }
  // How the YUV bytes are to be read (BT.601 limited unless the producer
  // says otherwise); clones keep it.
  const ColourTags& colour() const { return colour_; }
  DecodedFrame with_colour(ColourTags colour) const {
    DecodedFrame f = *this;
    f.colour_ = colour;
    return f;
  }
  bool is_zero_copy() const { return surface_ != nullptr; }
  const std::shared_ptr<SurfaceFrameData>& surface() const { return surface_; }
  // The shared owned bytes (null in the zero-copy form); equal pointers mean
  // clones of one frame.
  const std::shared_ptr<const std::vector<std::uint8_t>>& data() const { return data_; }

 private:
  std::shared_ptr<const std::vector<std::uint8_t>> data_;
  std::shared_ptr<SurfaceFrameData> surface_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t y_stride_ = 0;
  std::uint32_t uv_stride_ = 0;
  PixelFormat format_ = PixelFormat::Rgba;
  ColourTags colour_;
};

}  // namespace rix::decoder
