#pragma once
// NV12 and YUV420P frames to tight RGBA rows on the CPU, in integer
// arithmetic (exact and the same on every machine), in the colour space the
// stream is tagged with (BT.601 limited when untagged: the design's
// constants). The per-pixel functions check every index; the fast ones
// validate the planes once, convert whole rows (compiled also for AVX2 and
// chosen at run time) and spread frames of 1920 x 1080 pixels or more over
// threads. Chroma of odd-sized frames covers ceil(w/2) x ceil(h/2) samples.

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "rix/rendering/color_space.h"

namespace rix::rendering {

struct ConversionProgress {
  std::atomic<std::uint64_t> rows_done{0};
  std::atomic<bool> cancelled{false};
};

struct YuvPlanes {
  std::span<const std::uint8_t> y;
  std::span<const std::uint8_t> u;  // NV12: the interleaved chroma plane
  std::span<const std::uint8_t> v;  // NV12: unused
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t y_stride = 0;
  std::uint32_t uv_stride = 0;
};

// Every pixel whose four bytes fit in `out` is written; a Y byte outside its
// plane counts as 0 and a chroma byte outside its plane as 128.
void nv12_to_rgba(std::span<const std::uint8_t> y, std::span<const std::uint8_t> uv, std::uint32_t width,
                  std::uint32_t height, std::uint32_t y_stride, std::uint32_t uv_stride, std::span<std::uint8_t> out,
                  YuvColorSpace space);
void yuv420p_to_rgba(std::span<const std::uint8_t> y, std::span<const std::uint8_t> u, std::span<const std::uint8_t> v,
                     std::uint32_t width, std::uint32_t height, std::uint32_t y_stride, std::uint32_t uv_stride,
                     std::span<std::uint8_t> out, YuvColorSpace space);

// The fast paths. A set `cancelled` stops before the next row of every
// thread; `rows_done` counts converted rows. Planes that do not validate
// take the per-pixel path (no progress, no cancellation).
void nv12_to_rgba_simd_with_progress(std::span<const std::uint8_t> y, std::span<const std::uint8_t> uv,
                                     std::uint32_t width, std::uint32_t height, std::uint32_t y_stride,
                                     std::uint32_t uv_stride, std::span<std::uint8_t> out, YuvColorSpace space,
                                     std::shared_ptr<ConversionProgress> progress = nullptr);
void yuv420p_to_rgba_simd_with_progress(std::span<const std::uint8_t> y, std::span<const std::uint8_t> u,
                                        std::span<const std::uint8_t> v, std::uint32_t width, std::uint32_t height,
                                        std::uint32_t y_stride, std::uint32_t uv_stride, std::span<std::uint8_t> out,
                                        YuvColorSpace space, std::shared_ptr<ConversionProgress> progress = nullptr);

// Rows per parallel chunk: max(16, height / workers).
std::uint32_t cpu_yuv_rows_per_chunk(std::uint32_t height, std::uint32_t workers);
// The number of worker threads the parallel path uses.
std::uint32_t cpu_yuv_workers();

}  // namespace rix::rendering
