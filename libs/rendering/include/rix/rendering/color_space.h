#pragma once
// The YUV colour space of a conversion: matrix and range. Every RGB<->YUV
// conversion of the renderer takes one, from the stream's tags when it has
// them; untagged video is BT.601 limited range, whose integer constants are
// the ones the renderer has always used. Our own recordings are tagged BT.709
// limited range.

#include <cstdint>

namespace rix::rendering {

enum class YuvMatrix : std::uint8_t { Bt601, Bt709 };
enum class YuvRange : std::uint8_t { Limited, Full };

struct YuvColorSpace {
  YuvMatrix matrix = YuvMatrix::Bt601;
  YuvRange range = YuvRange::Limited;

  bool operator==(const YuvColorSpace&) const = default;
};

// What untagged video is read as.
inline constexpr YuvColorSpace kUntaggedColorSpace{};
// What our own writers tag.
inline constexpr YuvColorSpace kRecordingColorSpace{YuvMatrix::Bt709, YuvRange::Limited};

// YUV -> RGB in 8-bit fixed point: with C = y * (Y - y_offset) + 128,
// D = U - 128, E = V - 128: R = (C + rv E) >> 8, G = (C - gu D - gv E) >> 8,
// B = (C + bu D) >> 8, each clamped to 0..255.
struct YuvToRgbCoefficients {
  std::int32_t y = 0;
  std::int32_t y_offset = 0;
  std::int32_t rv = 0;
  std::int32_t gu = 0;
  std::int32_t gv = 0;
  std::int32_t bu = 0;
};

// RGB -> YUV in 8-bit fixed point: Y = ((yr R + yg G + yb B + 128) >> 8) +
// y_offset, U = ((ur R + ug G + ub B + 128) >> 8) + 128 and V likewise, each
// clamped to [lo, luma_hi] or [lo, chroma_hi].
struct RgbToYuvCoefficients {
  std::int32_t yr = 0, yg = 0, yb = 0;
  std::int32_t ur = 0, ug = 0, ub = 0;
  std::int32_t vr = 0, vg = 0, vb = 0;
  std::int32_t y_offset = 0;
  std::int32_t lo = 0;
  std::int32_t luma_hi = 255;
  std::int32_t chroma_hi = 255;
};

YuvToRgbCoefficients yuv_to_rgb_coefficients(YuvColorSpace space);
RgbToYuvCoefficients rgb_to_yuv_coefficients(YuvColorSpace space);

}  // namespace rix::rendering
