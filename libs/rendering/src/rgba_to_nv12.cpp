#include "rix/rendering/rgba_to_nv12.h"

#include <algorithm>

namespace rix::rendering {

Nv12Layout Nv12Layout::of(std::uint32_t width, std::uint32_t height) {
  const std::uint32_t cw = width / 2 + width % 2;
  return Nv12Layout{width, height, width, 2 * cw, height / 2 + height % 2};
}

Result<Nv12Layout> convert_rgba_to_nv12(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                        std::uint32_t bytes_per_row, YuvColorSpace space,
                                        std::vector<std::uint8_t>& out) {
  if (std::uint64_t{bytes_per_row} < std::uint64_t{width} * 4 ||
      (height > 0 && rgba.size() < std::uint64_t{bytes_per_row} * (height - 1) + std::uint64_t{width} * 4)) {
    return fail("RGBA frame is smaller than its size", ErrorKind::InvalidInput);
  }
  const Nv12Layout layout = Nv12Layout::of(width, height);
  out.resize(layout.size());
  const RgbToYuvCoefficients k = rgb_to_yuv_coefficients(space);
  const auto px = [&](std::uint32_t x, std::uint32_t y) {
    return rgba.data() + std::size_t{y} * bytes_per_row + x * 4U;
  };
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* row = out.data() + std::size_t{y} * layout.y_stride;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t* p = px(x, y);
      const int v = ((k.yr * p[0] + k.yg * p[1] + k.yb * p[2] + 128) >> 8) + k.y_offset;
      row[x] = static_cast<std::uint8_t>(std::clamp(v, k.lo, k.luma_hi));
    }
  }
  std::uint8_t* uv = out.data() + std::size_t{layout.y_stride} * height;
  for (std::uint32_t j = 0; j < layout.uv_rows; ++j) {
    const std::uint32_t y0 = 2 * j;
    const std::uint32_t y1 = std::min(y0 + 1, height - 1);
    for (std::uint32_t i = 0; i < layout.uv_stride / 2; ++i) {
      const std::uint32_t x0 = 2 * i;
      const std::uint32_t x1 = std::min(x0 + 1, width - 1);
      // An edge block of an odd size repeats its last column or row.
      const std::uint8_t* a = px(x0, y0);
      const std::uint8_t* b = px(x1, y0);
      const std::uint8_t* c = px(x0, y1);
      const std::uint8_t* d = px(x1, y1);
      const int r = (a[0] + b[0] + c[0] + d[0] + 2) >> 2;
      const int g = (a[1] + b[1] + c[1] + d[1] + 2) >> 2;
      const int bl = (a[2] + b[2] + c[2] + d[2] + 2) >> 2;
      const int u = ((k.ur * r + k.ug * g + k.ub * bl + 128) >> 8) + 128;
      const int v = ((k.vr * r + k.vg * g + k.vb * bl + 128) >> 8) + 128;
      uv[std::size_t{j} * layout.uv_stride + 2 * i] = static_cast<std::uint8_t>(std::clamp(u, k.lo, k.chroma_hi));
      uv[std::size_t{j} * layout.uv_stride + 2 * i + 1] = static_cast<std::uint8_t>(std::clamp(v, k.lo, k.chroma_hi));
    }
  }
  return layout;
}

}  // namespace rix::rendering
