#include "rix/decoder/avassetreader/image_frame.h"

#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace rix::decoder::avassetreader {
namespace {

using video_decode::ImageBuffer;

// The matrix and range the stream tags its pictures with; untagged is BT.601
// limited range.
ColourTags colour_tags(const AVFrame& f) {
  ColourTags tags;
  switch (f.colorspace) {
    case AVCOL_SPC_BT709: tags.matrix = YuvMatrix::Bt709; break;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: tags.matrix = YuvMatrix::Bt2020; break;
    default: break;
  }
  if (f.color_range == AVCOL_RANGE_JPEG) tags.range = YuvRange::Full;
  return tags;
}

std::size_t to_size(int v) { return v > 0 ? static_cast<std::size_t>(v) : 0; }

// NV12 with tight rows: Y is width bytes a row; CbCr is 2 × ⌈width/2⌉ bytes a
// row and ⌈height/2⌉ rows, so odd sizes keep their last chroma pair and row.
DecodedFrame to_nv12(const AVFrame& f) {
  const std::size_t w = to_size(f.width), h = to_size(f.height);
  const std::size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  std::vector<std::uint8_t> out(w * h + 2 * cw * ch);
  for (std::size_t y = 0; y < h; ++y)
    std::memcpy(out.data() + y * w, f.data[0] + static_cast<std::ptrdiff_t>(y) * f.linesize[0], w);
  std::uint8_t* uv = out.data() + w * h;
  if (f.format == AV_PIX_FMT_NV12) {
    for (std::size_t y = 0; y < ch; ++y)
      std::memcpy(uv + y * 2 * cw, f.data[1] + static_cast<std::ptrdiff_t>(y) * f.linesize[1], 2 * cw);
  } else {
    for (std::size_t y = 0; y < ch; ++y) {
      const std::uint8_t* u = f.data[1] + static_cast<std::ptrdiff_t>(y) * f.linesize[1];
      const std::uint8_t* v = f.data[2] + static_cast<std::ptrdiff_t>(y) * f.linesize[2];
      std::uint8_t* row = uv + y * 2 * cw;
      for (std::size_t x = 0; x < cw; ++x) {
        row[2 * x] = u[x];
        row[2 * x + 1] = v[x];
      }
    }
  }
  return DecodedFrame::from_bytes(std::move(out), static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                                  static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(2 * cw), PixelFormat::Nv12)
      .with_colour(colour_tags(f));
}

// Tight RGBA rows from a 4-byte-per-pixel plane; `swap` turns BGRA into RGBA.
DecodedFrame to_rgba(const AVFrame& f, bool swap) {
  const std::size_t w = to_size(f.width), h = to_size(f.height);
  std::vector<std::uint8_t> out(w * h * 4);
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* src = f.data[0] + static_cast<std::ptrdiff_t>(y) * f.linesize[0];
    std::uint8_t* dst = out.data() + y * w * 4;
    if (!swap) {
      std::memcpy(dst, src, w * 4);
      continue;
    }
    for (std::size_t x = 0; x < w; ++x) {
      dst[4 * x] = src[4 * x + 2];
      dst[4 * x + 1] = src[4 * x + 1];
      dst[4 * x + 2] = src[4 * x];
      dst[4 * x + 3] = src[4 * x + 3];
    }
  }
  return DecodedFrame::from_bytes(std::move(out), static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                                  static_cast<std::uint32_t>(w * 4), 0, PixelFormat::Rgba);
}

}  // namespace

NumberedFrame decoded_frame_from_image_buffer(const ImageBuffer& image, std::uint32_t frame_number) {
  const AVFrame& f = image.frame();
  if (image.pixel_format_type() == video_decode::kPixelFormat420v) return {to_nv12(f), frame_number};
  return {to_rgba(f, image.pixel_format_type() == video_decode::kPixelFormatBgra), frame_number};
}

}  // namespace rix::decoder::avassetreader
