#pragma once
// BGRX (the X server's 32-bit pixels, blue first) to NV12 with a chosen
// matrix, limited range. Capture uses BT.709, which is what our encoders tag;
// libyuv's ARGBToNV12 is BT.601 only, and swscale is an order of magnitude
// slower (bench/screen_capture.cpp measures the three), so this is our own:
// AVX2 when the processor has it, the same arithmetic in plain C++ otherwise.
//
// Chroma is the rounded mean of each 2x2 block; an odd last column or row is
// averaged with itself, so odd sizes convert completely. The chroma plane
// holds (width + 1) / 2 pairs per row and (height + 1) / 2 rows.

#include <cstdint>

namespace rix::tarko_vazuzozevturekit {

enum class ColorMatrix : std::uint8_t { Bt601, Bt709 };

struct Nv12Planes {
  std::uint8_t* y = nullptr;
  int y_stride = 0;
  std::uint8_t* uv = nullptr;
  int uv_stride = 0;
};

void bgrx_to_nv12(const std::uint8_t* src, int src_stride, int width, int height, const Nv12Planes& dst,
                  ColorMatrix matrix = ColorMatrix::Bt709);
// The plain C++ path alone (tests compare the two).
void bgrx_to_nv12_portable(const std::uint8_t* src, int src_stride, int width, int height, const Nv12Planes& dst,
                           ColorMatrix matrix = ColorMatrix::Bt709);
// Whether bgrx_to_nv12 runs the AVX2 path on this processor.
bool nv12_uses_avx2();

}  // namespace rix::tarko_vazuzozevturekit
