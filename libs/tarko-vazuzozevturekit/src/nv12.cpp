#include "rix/tarko_vazuzozevturekit/nv12.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

namespace rix::tarko_vazuzozevturekit {
namespace {

// Coefficients in Q15 for limited range: Y spans 16..235 (219 steps), Cb and
// Cr 16..240 (224 steps) around 128.
struct Coefficients {
  std::int16_t yr, yg, yb;
  std::int16_t ur, ug, ub;
  std::int16_t vr, vg, vb;
};

constexpr std::int16_t q15(double v) {
  return static_cast<std::int16_t>(v >= 0 ? v * 32768.0 + 0.5 : v * 32768.0 - 0.5);
}

constexpr Coefficients make(double kr, double kb) {
  const double kg = 1.0 - kr - kb;
  const double ys = 219.0 / 255.0;
  const double cs = 224.0 / 255.0;
  const double cb = 2.0 * (1.0 - kb);
  const double cr = 2.0 * (1.0 - kr);
  return Coefficients{q15(kr * ys),
                      q15(kg * ys),
                      q15(kb * ys),
                      q15(-kr / cb * cs),
                      q15(-kg / cb * cs),
                      q15((1.0 - kb) / cb * cs),
                      q15((1.0 - kr) / cr * cs),
                      q15(-kg / cr * cs),
                      q15(-kb / cr * cs)};
}

constexpr Coefficients kBt709 = make(0.2126, 0.0722);
constexpr Coefficients kBt601 = make(0.299, 0.114);

const Coefficients& coefficients(ColorMatrix m) { return m == ColorMatrix::Bt709 ? kBt709 : kBt601; }

constexpr int kYOffset = (16 << 15) + (1 << 14);
// Chroma works on sums of four pixels: two more bits.
constexpr int kCOffset = (128 << 17) + (1 << 16);

std::uint8_t clamp8(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

void luma_row_portable(const std::uint8_t* s, std::uint8_t* y, int from, int width, const Coefficients& k) {
  for (int x = from; x < width; ++x) {
    const std::uint8_t* p = s + x * 4;
    y[x] = clamp8((k.yb * p[0] + k.yg * p[1] + k.yr * p[2] + kYOffset) >> 15);
  }
}

// Chroma of the blocks from pair `from` on; `s1` is the second row (the first
// again for an odd last row).
void chroma_row_portable(const std::uint8_t* s0, const std::uint8_t* s1, std::uint8_t* uv, int from, int width,
                         const Coefficients& k) {
  for (int x = from * 2; x < width; x += 2) {
    const int x1 = std::min(x + 1, width - 1);
    const int b = s0[x * 4] + s0[x1 * 4] + s1[x * 4] + s1[x1 * 4];
    const int g = s0[x * 4 + 1] + s0[x1 * 4 + 1] + s1[x * 4 + 1] + s1[x1 * 4 + 1];
    const int r = s0[x * 4 + 2] + s0[x1 * 4 + 2] + s1[x * 4 + 2] + s1[x1 * 4 + 2];
    uv[x] = clamp8((k.ub * b + k.ug * g + k.ur * r + kCOffset) >> 17);
    uv[x + 1] = clamp8((k.vb * b + k.vg * g + k.vr * r + kCOffset) >> 17);
  }
}

__attribute__((target("avx2"))) __m256i coef(std::int16_t b, std::int16_t g, std::int16_t r) {
  return _mm256_setr_epi16(b, g, r, 0, b, g, r, 0, b, g, r, 0, b, g, r, 0);
}

// Eight 32-bit results of each of two registers, reordered so that the bytes
// come out in the order the pixels went in (see the lane notes below).
__attribute__((target("avx2"))) __m128i pack_in_order(__m256i a, __m256i b, __m256i order) {
  const __m256i words = _mm256_packs_epi32(a, b);
  const __m256i bytes = _mm256_packus_epi16(words, words);
  return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(bytes, order));
}

// Y of 8 pixels: with lo = pixels [0 1 | 4 5] and hi = [2 3 | 6 7] as 16-bit
// channels, madd gives per pixel (B*kb + G*kg, R*kr) and hadd joins them into
// [Y0 Y1 Y2 Y3 | Y4 Y5 Y6 Y7].
__attribute__((target("avx2"))) __m256i luma8(__m256i px, __m256i k, __m256i offset) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi8(px, zero), k);
  const __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi8(px, zero), k);
  return _mm256_srai_epi32(_mm256_add_epi32(_mm256_hadd_epi32(lo, hi), offset), 15);
}

// Sums of the 2x2 blocks of 8 pixels of two rows, as 16-bit BGRX quads
// [block0 block1 | block2 block3].
__attribute__((target("avx2"))) __m256i block_sums(__m256i r0, __m256i r1) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lo = _mm256_add_epi16(_mm256_unpacklo_epi8(r0, zero), _mm256_unpacklo_epi8(r1, zero));
  const __m256i hi = _mm256_add_epi16(_mm256_unpackhi_epi8(r0, zero), _mm256_unpackhi_epi8(r1, zero));
  const __m256i h_lo = _mm256_add_epi16(lo, _mm256_srli_si256(lo, 8));
  const __m256i h_hi = _mm256_add_epi16(hi, _mm256_srli_si256(hi, 8));
  return _mm256_unpacklo_epi64(h_lo, h_hi);
}

// [U0 U1 V0 V1 | U2 U3 V2 V3] of four blocks.
__attribute__((target("avx2"))) __m256i chroma4(__m256i sums, __m256i ku, __m256i kv, __m256i offset) {
  const __m256i u = _mm256_madd_epi16(sums, ku);
  const __m256i v = _mm256_madd_epi16(sums, kv);
  return _mm256_srai_epi32(_mm256_add_epi32(_mm256_hadd_epi32(u, v), offset), 17);
}

// One pass over a pair of rows: both rows' luma and their chroma from the
// same loads. `y1` is null for an odd last row (`s1` is then `s0`).
__attribute__((target("avx2"))) void row_pair_avx2(const std::uint8_t* s0, const std::uint8_t* s1, std::uint8_t* y0,
                                                   std::uint8_t* y1, std::uint8_t* uv, int width,
                                                   const Coefficients& c) {
  const __m256i ky = coef(c.yb, c.yg, c.yr);
  const __m256i ku = coef(c.ub, c.ug, c.ur);
  const __m256i kv = coef(c.vb, c.vg, c.vr);
  const __m256i y_offset = _mm256_set1_epi32(kYOffset);
  const __m256i c_offset = _mm256_set1_epi32(kCOffset);
  // packs/packus interleave lanes ([0..3 8..11 | 4..7 12..15] as dwords 0,1 |
  // 4,5); this order puts them back.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  // After packing, chroma lane 0 holds U0 U1 V0 V1 U4 U5 V4 V5 and lane 1 U2
  // U3 V2 V3 U6 U7 V6 V7: interleave U and V inside each dword first.
  const __m256i interleave = _mm256_setr_epi8(0, 2, 1, 3, 4, 6, 5, 7, 8, 10, 9, 11, 12, 14, 13, 15, 0, 2, 1, 3, 4, 6, 5,
                                              7, 8, 10, 9, 11, 12, 14, 13, 15);
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const auto* p0 = reinterpret_cast<const __m256i*>(s0 + x * 4);
    const auto* p1 = reinterpret_cast<const __m256i*>(s1 + x * 4);
    const __m256i a0 = _mm256_loadu_si256(p0);
    const __m256i b0 = _mm256_loadu_si256(p0 + 1);
    const __m256i a1 = _mm256_loadu_si256(p1);
    const __m256i b1 = _mm256_loadu_si256(p1 + 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + x),
                     pack_in_order(luma8(a0, ky, y_offset), luma8(b0, ky, y_offset), order));
    if (y1 != nullptr) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + x),
                       pack_in_order(luma8(a1, ky, y_offset), luma8(b1, ky, y_offset), order));
    }
    const __m256i ca = chroma4(block_sums(a0, a1), ku, kv, c_offset);
    const __m256i cb = chroma4(block_sums(b0, b1), ku, kv, c_offset);
    const __m256i words = _mm256_packs_epi32(ca, cb);
    const __m256i bytes = _mm256_shuffle_epi8(_mm256_packus_epi16(words, words), interleave);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(uv + x),
                     _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(bytes, order)));
  }
  luma_row_portable(s0, y0, x, width, c);
  if (y1 != nullptr) luma_row_portable(s1, y1, x, width, c);
  chroma_row_portable(s0, s1, uv, x / 2, width, c);
}

template <bool Avx2>
void convert(const std::uint8_t* src, int src_stride, int width, int height, const Nv12Planes& dst, ColorMatrix m) {
  const Coefficients& k = coefficients(m);
  for (int row = 0; row < height; row += 2) {
    const std::uint8_t* s0 = src + static_cast<std::ptrdiff_t>(row) * src_stride;
    const std::uint8_t* s1 = row + 1 < height ? s0 + src_stride : s0;
    std::uint8_t* y0 = dst.y + static_cast<std::ptrdiff_t>(row) * dst.y_stride;
    std::uint8_t* uv = dst.uv + static_cast<std::ptrdiff_t>(row / 2) * dst.uv_stride;
    if constexpr (Avx2) {
      row_pair_avx2(s0, s1, y0, row + 1 < height ? y0 + dst.y_stride : nullptr, uv, width, k);
    } else {
      luma_row_portable(s0, y0, 0, width, k);
      if (row + 1 < height) luma_row_portable(s1, y0 + dst.y_stride, 0, width, k);
      chroma_row_portable(s0, s1, uv, 0, width, k);
    }
  }
}

}  // namespace

bool nv12_uses_avx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2") != 0;
  return avx2;
}

void bgrx_to_nv12(const std::uint8_t* src, int src_stride, int width, int height, const Nv12Planes& dst,
                  ColorMatrix matrix) {
  if (nv12_uses_avx2()) {
    convert<true>(src, src_stride, width, height, dst, matrix);
  } else {
    convert<false>(src, src_stride, width, height, dst, matrix);
  }
}

void bgrx_to_nv12_portable(const std::uint8_t* src, int src_stride, int width, int height, const Nv12Planes& dst,
                           ColorMatrix matrix) {
  convert<false>(src, src_stride, width, height, dst, matrix);
}

}  // namespace rix::tarko_vazuzozevturekit
