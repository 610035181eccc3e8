#include "rix/decoder/avassetreader/image_frame.h"

#include "rix/decoder/frame_conversion.h"

#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace rix::decoder::avassetreader {
namespace {

using video_decode::ImageBuffer;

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
      .with_colour(colour_tags_of(f));
}

// Tight RGBA rows from a 4-byte-per-pixel plane; `swap` turns BGRA into RGBA.
DecodedFrame to_rgba(const AVFrame& f, bool swap) {
  const auto w = static_cast<std::uint32_t>(to_size(f.width)), h = static_cast<std::uint32_t>(to_size(f.height));
  const std::span<const std::uint8_t> plane(f.data[0], to_size(f.linesize[0]) * h);
  auto bytes =
      swap ? bgra_to_rgba(plane, to_size(f.linesize[0]), w, h) : copy_rgba_rows(plane, to_size(f.linesize[0]), w, h);
  return DecodedFrame::from_bytes(std::move(bytes), w, h, w * 4, 0, PixelFormat::Rgba);
}

}  // namespace

NumberedFrame decoded_frame_from_image_buffer(const ImageBuffer& image, std::uint32_t frame_number) {
  const AVFrame& f = image.frame();
  if (image.pixel_format_type() == video_decode::kPixelFormat420v) return {to_nv12(f), frame_number};
  return {to_rgba(f, image.pixel_format_type() == video_decode::kPixelFormatBgra), frame_number};
}

}  // namespace rix::decoder::avassetreader
