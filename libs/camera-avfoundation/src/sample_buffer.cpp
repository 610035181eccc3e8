// Sample buffers: plane layouts per pixel format, bounds-checked plane reads
// and the pooled copy out of the device buffer.

#include "rix/camera_avfoundation/sample_buffer.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace rix::camera_avfoundation {
namespace {

// The width of a pool block's rows: a multiple of the pool's alignment, so
// the rows follow each other without padding.
constexpr std::size_t kRowBytes = 4096;

}  // namespace

std::string fourcc_display(std::uint32_t subtype) {
  std::string s(4, '.');
  for (int i = 0; i < 4; ++i) {
    const auto byte = static_cast<unsigned char>((subtype >> (8 * (3 - i))) & 0xFFu);
    if (byte >= 0x20 && byte <= 0x7E) s[static_cast<std::size_t>(i)] = static_cast<char>(byte);
  }
  return s;
}

std::vector<PlaneLayout> plane_layout(std::uint32_t code, std::uint32_t width, std::uint32_t height,
                                      std::size_t bytes_per_line, std::size_t size) {
  if (width == 0 || height == 0) return {};
  const std::size_t w = width;
  const std::size_t h = height;
  auto stride = [&](std::size_t min) { return bytes_per_line >= min ? bytes_per_line : min; };
  switch (code) {
    case kYUYV:
    case kUYVY:
    case kRGBP:
    case kY16: return {{0, stride(w * 2), h, w}};
    case kRGB3:
    case kBGR3: return {{0, stride(w * 3), h, w}};
    case kGREY: return {{0, stride(w), h, w}};
    case kNV12: {
      // The chroma plane holds one (U, V) pair per two pixels: an odd width
      // still needs its last pair, so a row is (w + 1) / 2 pairs.
      const std::size_t luma = stride(w);
      const std::size_t chroma = stride(((w + 1) / 2) * 2);
      return {{0, luma, h, w}, {luma * h, chroma, (h + 1) / 2, (w + 1) / 2}};
    }
    case kYU12: {
      const std::size_t luma = stride(w);
      const std::size_t chroma = luma / 2 >= (w + 1) / 2 ? luma / 2 : (w + 1) / 2;
      const std::size_t ch = (h + 1) / 2;
      return {{0, luma, h, w}, {luma * h, chroma, ch, (w + 1) / 2}, {luma * h + chroma * ch, chroma, ch, (w + 1) / 2}};
    }
    case kMJPG:
    case kJPEG: return {{0, size, 1, size}};
    default: return {};
  }
}

SampleBuffer::SampleBuffer(std::uint32_t code, int width, int height, std::vector<PlaneLayout> planes,
                           media_frame::Frame storage, std::size_t size, std::optional<std::uint64_t> pts_ns,
                           std::uint32_t sequence)
    : code_(code),
      width_(width),
      height_(height),
      planes_(std::move(planes)),
      storage_(std::move(storage)),
      size_(size),
      pts_ns_(pts_ns),
      sequence_(sequence) {}

std::span<const std::uint8_t> SampleBuffer::bytes() const {
  if (storage_.empty() || storage_.av()->data[0] == nullptr) return {};
  return {storage_.av()->data[0], size_};
}

std::optional<std::span<const std::uint8_t>> SampleBuffer::plane_data(std::size_t plane) const {
  if (plane >= planes_.size()) return std::nullopt;
  const auto& p = planes_[plane];
  const auto all = bytes();
  if (p.bytes_per_row != 0 && p.height > std::numeric_limits<std::size_t>::max() / p.bytes_per_row) return std::nullopt;
  const std::size_t length = p.bytes_per_row * p.height;
  if (p.offset > all.size() || length > all.size() - p.offset) return std::nullopt;
  return all.subspan(p.offset, length);
}

Result<SampleBufferPool> SampleBufferPool::create(std::size_t block_bytes, std::size_t max_buffers,
                                                  std::size_t max_bytes) {
  if (block_bytes == 0 || block_bytes > static_cast<std::size_t>(std::numeric_limits<int>::max() / 2))
    return failf("Invalid sample buffer size {}", block_bytes);
  // Blocks are grey pictures kRowBytes wide (whose rows are then contiguous):
  // the pool only supplies the memory. The byte ceiling counts the blocks'
  // usable bytes.
  const std::size_t rows = (block_bytes + kRowBytes - 1) / kRowBytes;
  const std::size_t blocks = std::min(max_buffers, std::max<std::size_t>(1, max_bytes / block_bytes));
  auto pool = RIX_TRY(media_frame::BoundedFramePool::create(AV_PIX_FMT_GRAY8, static_cast<int>(kRowBytes),
                                                            static_cast<int>(rows), blocks,
                                                            std::numeric_limits<std::size_t>::max()));
  return SampleBufferPool(std::move(pool), block_bytes);
}

std::optional<SampleBuffer> copy_into_pool(SampleBufferPool& pool, std::span<const std::uint8_t> data,
                                           std::uint32_t code, int width, int height, std::vector<PlaneLayout> planes,
                                           std::optional<std::uint64_t> pts_ns, std::uint32_t sequence) {
  if (data.size() > pool.block_bytes()) return std::nullopt;
  auto block = pool.try_get();
  if (!block) return std::nullopt;
  if (!data.empty()) std::memcpy(block->av()->data[0], data.data(), data.size());
  return SampleBuffer(code, width, height, std::move(planes), std::move(*block), data.size(), pts_ns, sequence);
}

}  // namespace rix::camera_avfoundation
