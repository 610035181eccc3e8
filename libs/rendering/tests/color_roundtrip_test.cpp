#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "rix/rendering/cpu_yuv.h"
#include "rix/rendering/rgba_to_nv12.h"
#include "rix/test_support/result.h"

using namespace rix::rendering;

namespace {

constexpr std::uint32_t kW = 64;
constexpr std::uint32_t kH = 16;

// Eight colour bars (white, yellow, cyan, green, magenta, red, blue, black)
// at 75 % and full level, in 8 x 8 blocks so chroma is flat inside each.
std::vector<std::uint8_t> colour_bars() {
  const std::uint8_t bars[8][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0},
                                   {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};
  std::vector<std::uint8_t> px(std::size_t{kW} * kH * 4);
  for (std::uint32_t y = 0; y < kH; ++y) {
    const std::uint8_t level = y < kH / 2 ? 191 : 255;
    for (std::uint32_t x = 0; x < kW; ++x) {
      std::uint8_t* p = px.data() + (std::size_t{y} * kW + x) * 4;
      for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(bars[x / 8][c] * level);
      p[3] = 255;
    }
  }
  return px;
}

int max_channel_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  int worst = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (i % 4 == 3) continue;
    worst = std::max(worst, std::abs(int{a[i]} - int{b[i]}));
  }
  return worst;
}

// swscale's NV12 <-> RGBA with the matrix and range of `space`, with exact
// rounding (its fast path is itself up to 4/255 off in limited range).
void swscale(bool to_rgba, YuvColorSpace space, const std::uint8_t* const in[], const int in_stride[],
             std::uint8_t* const out[], const int out_stride[]) {
  const AVPixelFormat src = to_rgba ? AV_PIX_FMT_NV12 : AV_PIX_FMT_RGBA;
  const AVPixelFormat dst = to_rgba ? AV_PIX_FMT_RGBA : AV_PIX_FMT_NV12;
  SwsContext* sws =
      sws_getContext(static_cast<int>(kW), static_cast<int>(kH), src, static_cast<int>(kW), static_cast<int>(kH), dst,
                     SWS_POINT | SWS_ACCURATE_RND | SWS_BITEXACT | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
  ASSERT_NE(sws, nullptr);
  const int* table = sws_getCoefficients(space.matrix == YuvMatrix::Bt709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
  const int full = space.range == YuvRange::Full ? 1 : 0;
  // The YUV side carries the range; the RGB side is always full.
  sws_setColorspaceDetails(sws, table, to_rgba ? full : 1, table, to_rgba ? 1 : full, 0, 1 << 16, 1 << 16);
  sws_scale(sws, in, in_stride, 0, static_cast<int>(kH), out, out_stride);
  sws_freeContext(sws);
}

}  // namespace

TEST(ColourRoundTrip, OursAgainstSwscaleInEveryColourSpace) {
  const std::vector<std::uint8_t> bars = colour_bars();
  for (const YuvColorSpace space :
       {kUntaggedColorSpace, kRecordingColorSpace, YuvColorSpace{YuvMatrix::Bt601, YuvRange::Full},
        YuvColorSpace{YuvMatrix::Bt709, YuvRange::Full}}) {
    SCOPED_TRACE(static_cast<int>(space.matrix) * 10 + static_cast<int>(space.range));
    // Our RGBA -> NV12, then our NV12 -> RGBA: back within 2/255.
    std::vector<std::uint8_t> nv12;
    ASSERT_OK(convert_rgba_to_nv12(bars, kW, kH, kW * 4, space, nv12));
    std::vector<std::uint8_t> ours(bars.size());
    nv12_to_rgba_simd_with_progress(std::span(nv12).first(kW * kH), std::span(nv12).subspan(kW * kH), kW, kH, kW, kW,
                                    ours, space);
    EXPECT_LE(max_channel_difference(ours, bars), 2);

    // swscale reads our NV12 with the same tags: the same picture.
    std::vector<std::uint8_t> theirs(bars.size());
    const std::uint8_t* in[4] = {nv12.data(), nv12.data() + kW * kH, nullptr, nullptr};
    const int in_stride[4] = {static_cast<int>(kW), static_cast<int>(kW), 0, 0};
    std::uint8_t* out[4] = {theirs.data(), nullptr, nullptr, nullptr};
    const int out_stride[4] = {static_cast<int>(kW * 4), 0, 0, 0};
    swscale(true, space, in, in_stride, out, out_stride);
    EXPECT_LE(max_channel_difference(theirs, bars), 2);

    // And we read swscale's NV12 of the bars.
    std::vector<std::uint8_t> their_nv12(std::size_t{kW} * kH * 3 / 2);
    const std::uint8_t* rgb_in[4] = {bars.data(), nullptr, nullptr, nullptr};
    const int rgb_stride[4] = {static_cast<int>(kW * 4), 0, 0, 0};
    std::uint8_t* yuv_out[4] = {their_nv12.data(), their_nv12.data() + kW * kH, nullptr, nullptr};
    const int yuv_stride[4] = {static_cast<int>(kW), static_cast<int>(kW), 0, 0};
    swscale(false, space, rgb_in, rgb_stride, yuv_out, yuv_stride);
    std::vector<std::uint8_t> read(bars.size());
    nv12_to_rgba(std::span(their_nv12).first(kW * kH), std::span(their_nv12).subspan(kW * kH), kW, kH, kW, kW, read,
                 space);
    EXPECT_LE(max_channel_difference(read, bars), 2);
  }
}

TEST(ColourRoundTrip, ReadingBt709AsBt601IsVisiblyWrong) {
  const std::vector<std::uint8_t> bars = colour_bars();
  std::vector<std::uint8_t> nv12;
  ASSERT_OK(convert_rgba_to_nv12(bars, kW, kH, kW * 4, kRecordingColorSpace, nv12));
  std::vector<std::uint8_t> wrong(bars.size());
  nv12_to_rgba(std::span(nv12).first(kW * kH), std::span(nv12).subspan(kW * kH), kW, kH, kW, kW, wrong,
               kUntaggedColorSpace);
  EXPECT_GT(max_channel_difference(wrong, bars), 20);
}
