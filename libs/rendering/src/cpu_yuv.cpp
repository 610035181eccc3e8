#include "rix/rendering/cpu_yuv.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace rix::rendering {

namespace {

[[gnu::always_inline]] inline std::uint8_t clamp8(std::int32_t v) {
  return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

[[gnu::always_inline]] inline void put(std::uint8_t* o, std::int32_t y, std::int32_t u, std::int32_t v,
                                       const YuvToRgbCoefficients& k) {
  const std::int32_t c = k.y * (y - k.y_offset) + 128;
  const std::int32_t d = u - 128;
  const std::int32_t e = v - 128;
  o[0] = clamp8((c + k.rv * e) >> 8);
  o[1] = clamp8((c - k.gu * d - k.gv * e) >> 8);
  o[2] = clamp8((c + k.bu * d) >> 8);
  o[3] = 255;
}

// One row of a validated frame, in blocks: the chroma terms of each pixel
// pair first, then every pixel from its luma and the terms, loops simple
// enough for the compiler to vectorise. `Step` is 2 for NV12 (U then V
// interleaved, `v` = u + 1) and 1 for YUV420P (separate planes).
template <std::uint32_t Step>
[[gnu::always_inline]] inline void row_blocks(const std::uint8_t* __restrict y, const std::uint8_t* __restrict u,
                                              const std::uint8_t* __restrict v, std::uint32_t width,
                                              std::uint8_t* __restrict out, const YuvToRgbCoefficients& k) {
  constexpr std::uint32_t kBlock = 64;
  alignas(32) std::int32_t rs[kBlock];
  alignas(32) std::int32_t gs[kBlock];
  alignas(32) std::int32_t bs[kBlock];
  for (std::uint32_t x0 = 0; x0 < width; x0 += kBlock) {
    const std::uint32_t n = std::min(kBlock, width - x0);
    const std::uint32_t pairs = (n + 1) / 2;
    const std::uint8_t* ub = u + std::size_t{x0 / 2} * Step;
    const std::uint8_t* vb = v + std::size_t{x0 / 2} * Step;
    for (std::uint32_t p = 0; p < pairs; ++p) {
      const std::int32_t d = std::int32_t{ub[p * Step]} - 128;
      const std::int32_t e = std::int32_t{vb[p * Step]} - 128;
      rs[2 * p] = rs[2 * p + 1] = k.rv * e;
      gs[2 * p] = gs[2 * p + 1] = k.gu * d + k.gv * e;
      bs[2 * p] = bs[2 * p + 1] = k.bu * d;
    }
    const std::uint8_t* yb = y + x0;
    std::uint8_t* ob = out + std::size_t{x0} * 4;
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::int32_t c = k.y * (std::int32_t{yb[i]} - k.y_offset) + 128;
      ob[4 * i] = clamp8((c + rs[i]) >> 8);
      ob[4 * i + 1] = clamp8((c - gs[i]) >> 8);
      ob[4 * i + 2] = clamp8((c + bs[i]) >> 8);
      ob[4 * i + 3] = 255;
    }
  }
}

[[gnu::always_inline]] inline void row_body(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v,
                                            std::uint32_t u_step, std::uint32_t width, std::uint8_t* out,
                                            const YuvToRgbCoefficients& k) {
  if (u_step == 2) {
    row_blocks<2>(y, u, v, width, out, k);
  } else {
    row_blocks<1>(y, u, v, width, out, k);
  }
}

void row_plain(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::uint32_t u_step,
               std::uint32_t width, std::uint8_t* out, const YuvToRgbCoefficients& k) {
  row_body(y, u, v, u_step, width, out, k);
}

[[gnu::target("avx2")]] void row_avx2(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v,
                                      std::uint32_t u_step, std::uint32_t width, std::uint8_t* out,
                                      const YuvToRgbCoefficients& k) {
  row_body(y, u, v, u_step, width, out, k);
}

using RowFn = void (*)(const std::uint8_t*, const std::uint8_t*, const std::uint8_t*, std::uint32_t, std::uint32_t,
                       std::uint8_t*, const YuvToRgbCoefficients&);

RowFn row_function() {
  static const RowFn fn = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? &row_avx2 : &row_plain;
  }();
  return fn;
}

std::uint64_t saturating_rgba_size(std::uint32_t width, std::uint32_t height) {
  const unsigned __int128 n = static_cast<unsigned __int128>(width) * height * 4;
  return n > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(n);
}

std::uint64_t half_up(std::uint32_t v) { return std::uint64_t{v} / 2 + v % 2; }

// The per-pixel path over both layouts (`interleaved`: NV12).
void per_pixel(std::span<const std::uint8_t> y, std::span<const std::uint8_t> u, std::span<const std::uint8_t> v,
               bool interleaved, std::uint32_t width, std::uint32_t height, std::uint32_t y_stride,
               std::uint32_t uv_stride, std::span<std::uint8_t> out, YuvColorSpace space) {
  if (width == 0) return;
  const YuvToRgbCoefficients k = yuv_to_rgb_coefficients(space);
  const auto at = [](std::span<const std::uint8_t> plane, std::uint64_t i, std::int32_t missing) {
    return i < plane.size() ? std::int32_t{plane[i]} : missing;
  };
  for (std::uint32_t row = 0; row < height; ++row) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint64_t o = (std::uint64_t{row} * width + x) * 4;
      if (o + 4 > out.size()) continue;
      const std::int32_t yy = at(y, std::uint64_t{row} * y_stride + x, 0);
      std::int32_t uu = 128;
      std::int32_t vv = 128;
      if (interleaved) {
        const std::uint64_t ci = std::uint64_t{row / 2} * uv_stride + (x & ~1U);
        uu = at(u, ci, 128);
        vv = at(u, ci + 1, 128);
      } else {
        const std::uint64_t ci = std::uint64_t{row / 2} * uv_stride + x / 2;
        uu = at(u, ci, 128);
        vv = at(v, ci, 128);
      }
      // Y outside its plane is 0: C = -4640 with the untagged constants.
      put(out.data() + o, yy, uu, vv, k);
    }
  }
}

void run_rows(const YuvPlanes& p, bool interleaved, std::span<std::uint8_t> out, YuvColorSpace space,
              const std::shared_ptr<ConversionProgress>& progress) {
  const YuvToRgbCoefficients k = yuv_to_rgb_coefficients(space);
  const RowFn fn = row_function();
  const std::uint32_t u_step = interleaved ? 2 : 1;
  const auto convert_rows = [&](std::uint32_t first, std::uint32_t last) {
    for (std::uint32_t row = first; row < last; ++row) {
      if (progress && progress->cancelled.load(std::memory_order_relaxed)) return;
      const std::uint8_t* yr = p.y.data() + std::size_t{row} * p.y_stride;
      const std::uint8_t* ur = p.u.data() + std::size_t{row / 2} * p.uv_stride;
      const std::uint8_t* vr = interleaved ? ur + 1 : p.v.data() + std::size_t{row / 2} * p.uv_stride;
      fn(yr, ur, vr, u_step, p.width, out.data() + std::size_t{row} * p.width * 4, k);
      if (progress) progress->rows_done.fetch_add(1, std::memory_order_relaxed);
    }
  };
  if (std::uint64_t{p.width} * p.height < 2'073'600) {
    convert_rows(0, p.height);
    return;
  }
  const std::uint32_t workers = cpu_yuv_workers();
  const std::uint32_t per_chunk = cpu_yuv_rows_per_chunk(p.height, workers);
  const std::uint32_t chunks = (p.height + per_chunk - 1) / per_chunk;
  std::atomic<std::uint32_t> next{0};
  const auto work = [&] {
    for (std::uint32_t c = next.fetch_add(1); c < chunks; c = next.fetch_add(1)) {
      convert_rows(c * per_chunk, std::min(p.height, (c + 1) * per_chunk));
    }
  };
  {
    std::vector<std::jthread> threads;
    const std::uint32_t helpers = std::min(workers, chunks) - 1;
    threads.reserve(helpers);
    for (std::uint32_t i = 0; i < helpers; ++i) threads.emplace_back(work);
    work();
  }
}

}  // namespace

std::uint32_t cpu_yuv_workers() {
  static const std::uint32_t n = std::clamp(std::thread::hardware_concurrency(), 1U, 16U);
  return n;
}

std::uint32_t cpu_yuv_rows_per_chunk(std::uint32_t height, std::uint32_t workers) {
  return std::max(16U, height / std::max(workers, 1U));
}

void nv12_to_rgba(std::span<const std::uint8_t> y, std::span<const std::uint8_t> uv, std::uint32_t width,
                  std::uint32_t height, std::uint32_t y_stride, std::uint32_t uv_stride, std::span<std::uint8_t> out,
                  YuvColorSpace space) {
  per_pixel(y, uv, {}, true, width, height, y_stride, uv_stride, out, space);
}

void yuv420p_to_rgba(std::span<const std::uint8_t> y, std::span<const std::uint8_t> u, std::span<const std::uint8_t> v,
                     std::uint32_t width, std::uint32_t height, std::uint32_t y_stride, std::uint32_t uv_stride,
                     std::span<std::uint8_t> out, YuvColorSpace space) {
  per_pixel(y, u, v, false, width, height, y_stride, uv_stride, out, space);
}

void nv12_to_rgba_simd_with_progress(std::span<const std::uint8_t> y, std::span<const std::uint8_t> uv,
                                     std::uint32_t width, std::uint32_t height, std::uint32_t y_stride,
                                     std::uint32_t uv_stride, std::span<std::uint8_t> out, YuvColorSpace space,
                                     std::shared_ptr<ConversionProgress> progress) {
  if (width == 0 || height == 0) return;
  const std::uint64_t cw = half_up(width);
  const std::uint64_t ch = half_up(height);
  const bool valid = y_stride >= width && y.size() >= std::uint64_t{height - 1} * y_stride + width &&
                     uv_stride >= 2 * cw && uv.size() >= (ch - 1) * uv_stride + 2 * cw &&
                     out.size() >= saturating_rgba_size(width, height);
  if (!valid) {
    nv12_to_rgba(y, uv, width, height, y_stride, uv_stride, out, space);
    return;
  }
  run_rows(YuvPlanes{y, uv, {}, width, height, y_stride, uv_stride}, true, out, space, progress);
}

void yuv420p_to_rgba_simd_with_progress(std::span<const std::uint8_t> y, std::span<const std::uint8_t> u,
                                        std::span<const std::uint8_t> v, std::uint32_t width, std::uint32_t height,
                                        std::uint32_t y_stride, std::uint32_t uv_stride, std::span<std::uint8_t> out,
                                        YuvColorSpace space, std::shared_ptr<ConversionProgress> progress) {
  if (width == 0 || height == 0) return;
  const std::uint64_t cw = half_up(width);
  const std::uint64_t ch = half_up(height);
  const std::uint64_t chroma = (ch - 1) * uv_stride + cw;
  const bool valid = y_stride >= width && y.size() >= std::uint64_t{height - 1} * y_stride + width && uv_stride >= cw &&
                     u.size() >= chroma && v.size() >= chroma && out.size() >= saturating_rgba_size(width, height);
  if (!valid) {
    yuv420p_to_rgba(y, u, v, width, height, y_stride, uv_stride, out, space);
    return;
  }
  run_rows(YuvPlanes{y, u, v, width, height, y_stride, uv_stride}, false, out, space, progress);
}

}  // namespace rix::rendering
