#pragma once
// The CPU conversion of a rendered RGBA frame to NV12 for the encoder, used
// when the GPU path is not taken. Integer arithmetic in the output's colour
// space (the design's BT.601 limited constants when untagged).
//
// Odd sizes: the chroma plane has ceil(w/2) x ceil(h/2) samples, so the last
// column and row of an odd-sized frame are sampled too (from the pixels that
// exist) instead of being left stale for the encoder.

#include <cstdint>
#include <span>
#include <vector>

#include "rix/base/error.h"
#include "rix/rendering/color_space.h"

namespace rix::rendering {

struct Nv12Layout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t y_stride = 0;   // = width
  std::uint32_t uv_stride = 0;  // = 2 * ceil(width / 2)
  std::uint32_t uv_rows = 0;    // = ceil(height / 2)

  static Nv12Layout of(std::uint32_t width, std::uint32_t height);
  // Y plane, then the interleaved chroma plane.
  std::size_t size() const { return std::size_t{y_stride} * height + std::size_t{uv_stride} * uv_rows; }
};

// Converts `height` rows of `width` RGBA pixels, rows `bytes_per_row` apart,
// into `out` (resized to the layout's size). A source shorter than height
// rows of bytes_per_row, or rows shorter than 4 * width, is refused with an
// invalid-input error and `out` is left as it was.
Result<Nv12Layout> convert_rgba_to_nv12(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                        std::uint32_t bytes_per_row, YuvColorSpace space,
                                        std::vector<std::uint8_t>& out);

}  // namespace rix::rendering
