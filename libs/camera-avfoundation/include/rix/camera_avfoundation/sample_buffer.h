#pragma once
// One camera buffer as the device delivered it: the pixel-format code, the
// picture size, the plane layout and the bytes, copied out of the device's
// buffer into pooled memory (so the device buffer is requeued at once).
// Shared by reference: copies of a SampleBuffer share the bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rix/base/error.h"
#include "rix/media_frame/bounded_pool.h"

namespace rix::camera_avfoundation {

// V4L2 four-character codes (first character in the lowest byte).
constexpr std::uint32_t v4l2_code(char a, char b, char c, char d) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(d)) << 24);
}
inline constexpr std::uint32_t kYUYV = v4l2_code('Y', 'U', 'Y', 'V');
inline constexpr std::uint32_t kUYVY = v4l2_code('U', 'Y', 'V', 'Y');
inline constexpr std::uint32_t kNV12 = v4l2_code('N', 'V', '1', '2');
inline constexpr std::uint32_t kYU12 = v4l2_code('Y', 'U', '1', '2');
inline constexpr std::uint32_t kMJPG = v4l2_code('M', 'J', 'P', 'G');
inline constexpr std::uint32_t kJPEG = v4l2_code('J', 'P', 'E', 'G');
inline constexpr std::uint32_t kGREY = v4l2_code('G', 'R', 'E', 'Y');
inline constexpr std::uint32_t kRGB3 = v4l2_code('R', 'G', 'B', '3');
inline constexpr std::uint32_t kBGR3 = v4l2_code('B', 'G', 'R', '3');
inline constexpr std::uint32_t kY16 = v4l2_code('Y', '1', '6', ' ');
inline constexpr std::uint32_t kRGBP = v4l2_code('R', 'G', 'B', 'P');

// The media-subtype form of a V4L2 code: the same four characters with the
// first one in the most significant byte (the order fourcc texts print in).
constexpr std::uint32_t media_subtype(std::uint32_t v4l2) {
  return ((v4l2 & 0xFFu) << 24) | ((v4l2 & 0xFF00u) << 8) | ((v4l2 >> 8) & 0xFF00u) | (v4l2 >> 24);
}
// Four characters, most significant byte first; bytes outside 0x20..0x7E
// print as ".".
std::string fourcc_display(std::uint32_t subtype);
// The V4L2 code as text ("YUYV"), through fourcc_display.
inline std::string code_text(std::uint32_t v4l2) { return fourcc_display(media_subtype(v4l2)); }

struct PlaneLayout {
  std::size_t offset = 0;         // from the start of the bytes
  std::size_t bytes_per_row = 0;  // row stride (padding included)
  std::size_t height = 0;         // rows
  std::size_t width = 0;          // samples per row (pixels of the plane)
};

// The planes of a picture in a device buffer with the given row stride of
// plane 0 (bytesperline), for the codes whose layout is known; compressed
// codes get one plane of `size` bytes. Empty for zero sizes or unknown codes.
std::vector<PlaneLayout> plane_layout(std::uint32_t code, std::uint32_t width, std::uint32_t height,
                                      std::size_t bytes_per_line, std::size_t size);

class SampleBuffer {
 public:
  SampleBuffer() = default;
  SampleBuffer(std::uint32_t code, int width, int height, std::vector<PlaneLayout> planes, media_frame::Frame storage,
               std::size_t size, std::optional<std::uint64_t> pts_ns, std::uint32_t sequence);

  std::uint32_t code() const { return code_; }
  int width() const { return width_; }
  int height() const { return height_; }
  std::size_t plane_count() const { return planes_.size(); }
  const PlaneLayout& plane(std::size_t i) const { return planes_.at(i); }
  // The bytes the device filled.
  std::span<const std::uint8_t> bytes() const;
  // One plane's bytes per row × height, or none when the plane does not
  // exist or the filled bytes end before it does.
  std::optional<std::span<const std::uint8_t>> plane_data(std::size_t plane) const;
  // Capture instant on the monotonic clock in nanoseconds; none when the
  // device gave no valid time.
  std::optional<std::uint64_t> pts_ns() const { return pts_ns_; }
  std::uint32_t sequence() const { return sequence_; }

 private:
  std::uint32_t code_ = 0;
  int width_ = 0;
  int height_ = 0;
  std::vector<PlaneLayout> planes_;
  media_frame::Frame storage_;
  std::size_t size_ = 0;
  std::optional<std::uint64_t> pts_ns_;
  std::uint32_t sequence_ = 0;
};

// Pooled byte blocks for sample buffers, bounded in count and bytes: a
// consumer that holds on to buffers makes the producer drop, never grow.
class SampleBufferPool {
 public:
  static Result<SampleBufferPool> create(std::size_t block_bytes, std::size_t max_buffers, std::size_t max_bytes);
  // A block of at least block_bytes() bytes, or none at the ceiling.
  std::optional<media_frame::Frame> try_get() { return pool_.try_get(); }
  std::size_t block_bytes() const { return block_; }
  std::size_t in_use() const { return pool_.in_use(); }

 private:
  SampleBufferPool(media_frame::BoundedFramePool pool, std::size_t block) : pool_(std::move(pool)), block_(block) {}
  media_frame::BoundedFramePool pool_;
  std::size_t block_;
};

// Copies `data` into a pooled block and wraps it as a sample buffer; none
// when the pool is at its ceiling or the data does not fit a block.
std::optional<SampleBuffer> copy_into_pool(SampleBufferPool& pool, std::span<const std::uint8_t> data,
                                           std::uint32_t code, int width, int height, std::vector<PlaneLayout> planes,
                                           std::optional<std::uint64_t> pts_ns, std::uint32_t sequence);

}  // namespace rix::camera_avfoundation
