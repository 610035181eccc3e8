#include "rix/decoder/frame_conversion.h"

#include <algorithm>
#include <cstring>
#include <limits>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace rix::decoder {

namespace {

std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::size_t positive(int v) { return v > 0 ? static_cast<std::size_t>(v) : 0; }

int sws_colourspace(YuvMatrix m) {
  switch (m) {
    case YuvMatrix::Bt709: return SWS_CS_ITU709;
    case YuvMatrix::Bt2020: return SWS_CS_BT2020;
    case YuvMatrix::Bt601: break;
  }
  return SWS_CS_ITU601;
}

bool is_full_range_format(int format) {
  return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P ||
         format == AV_PIX_FMT_YUVJ440P || format == AV_PIX_FMT_YUVJ411P;
}

}  // namespace

ColourTags colour_tags_of(const AVFrame& frame) {
  ColourTags tags;
  switch (frame.colorspace) {
    case AVCOL_SPC_BT709: tags.matrix = YuvMatrix::Bt709; break;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: tags.matrix = YuvMatrix::Bt2020; break;
    default: tags.matrix = YuvMatrix::Bt601;
  }
  tags.range = (frame.color_range == AVCOL_RANGE_JPEG || is_full_range_format(frame.format)) ? YuvRange::Full
                                                                                             : YuvRange::Limited;
  return tags;
}

FrameConverter::FrameConverter() : output_(av_frame_alloc()) {}

Result<std::vector<std::uint8_t>, std::string> FrameConverter::convert(const AVFrame& frame) {
  const auto w = static_cast<std::uint32_t>(std::max(frame.width, 0));
  const auto h = static_cast<std::uint32_t>(std::max(frame.height, 0));
  const ColourTags colour = colour_tags_of(frame);
  if (!scaler_ || scaler_format_ != frame.format || scaler_width_ != w || scaler_height_ != h ||
      !(scaler_colour_ == colour)) {
    const auto* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
    if (desc == nullptr || (desc->flags & AV_PIX_FMT_FLAG_HWACCEL) != 0)
      return std::unexpected(std::string("failed to create frame scaler"));
    // YUVJ formats are the full-range tag in FFmpeg's older spelling; the
    // scaler wants the plain format with the range given explicitly.
    AVPixelFormat src = static_cast<AVPixelFormat>(frame.format);
    if (src == AV_PIX_FMT_YUVJ420P) src = AV_PIX_FMT_YUV420P;
    if (src == AV_PIX_FMT_YUVJ422P) src = AV_PIX_FMT_YUV422P;
    if (src == AV_PIX_FMT_YUVJ444P) src = AV_PIX_FMT_YUV444P;
    media_core::SwsPtr s(sws_getContext(frame.width, frame.height, src, frame.width, frame.height, AV_PIX_FMT_RGBA,
                                        SWS_FAST_BILINEAR, nullptr, nullptr, nullptr));
    if (!s) return std::unexpected(std::string("failed to create frame scaler"));
    if ((desc->flags & AV_PIX_FMT_FLAG_RGB) == 0) {
      const int* coeffs = sws_getCoefficients(sws_colourspace(colour.matrix));
      sws_setColorspaceDetails(s.get(), coeffs, colour.range == YuvRange::Full ? 1 : 0,
                               sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    }
    scaler_ = std::move(s);
    scaler_format_ = frame.format;
    scaler_width_ = w;
    scaler_height_ = h;
    scaler_colour_ = colour;
    ++scalers_made_;
  }
  if (output_->width != frame.width || output_->height != frame.height) {
    media_core::FramePtr out(av_frame_alloc());
    out->format = AV_PIX_FMT_RGBA;
    out->width = frame.width;
    out->height = frame.height;
    if (av_frame_get_buffer(out.get(), 32) < 0) return std::unexpected(std::string("frame conversion failed"));
    output_ = std::move(out);
  }
  if (sws_scale(scaler_.get(), frame.data, frame.linesize, 0, frame.height, output_->data, output_->linesize) < 0)
    return std::unexpected(std::string("frame conversion failed"));
  const std::size_t stride = positive(output_->linesize[0]);
  return copy_rgba_rows({output_->data[0], stride * h}, stride, w, h);
}

std::vector<std::uint8_t> copy_rgba_rows(std::span<const std::uint8_t> src, std::size_t stride, std::uint32_t width,
                                         std::uint32_t height) {
  const std::size_t row = std::size_t{width} * 4;
  const std::size_t size = row * height;
  if (stride == row && src.size() >= size) return {src.begin(), src.begin() + static_cast<std::ptrdiff_t>(size)};
  std::vector<std::uint8_t> out;
  out.reserve(size);
  if (stride == 0) return out;
  for (std::size_t y = 0, at = 0; y < height && at < src.size(); ++y, at += stride) {
    const std::size_t n = std::min(row, src.size() - at);
    out.insert(out.end(), src.begin() + static_cast<std::ptrdiff_t>(at),
               src.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  return out;
}

std::vector<std::uint8_t> bgra_to_rgba(std::span<const std::uint8_t> src, std::size_t stride, std::uint32_t width,
                                       std::uint32_t height) {
  const std::size_t row = std::size_t{width} * 4;
  std::vector<std::uint8_t> out(row * height, 0);
  if (stride == 0) return out;
  for (std::size_t y = 0, at = 0; y < height && at < src.size(); ++y, at += stride) {
    const std::size_t n = std::min(row, src.size() - at) / 4;
    const std::uint8_t* s = src.data() + at;
    std::uint8_t* d = out.data() + y * row;
    for (std::size_t x = 0; x < n; ++x) {
      d[4 * x + 0] = s[4 * x + 2];
      d[4 * x + 1] = s[4 * x + 1];
      d[4 * x + 2] = s[4 * x + 0];
      d[4 * x + 3] = s[4 * x + 3];
    }
  }
  return out;
}

Result<DecodedFrame, std::string> convert_frame(const AVFrame& frame, FrameConverter& converter) {
  const auto w = static_cast<std::uint32_t>(std::max(frame.width, 0));
  const auto h = static_cast<std::uint32_t>(std::max(frame.height, 0));
  const std::size_t chroma_rows = (std::size_t{h} + 1) / 2;
  const ColourTags colour = colour_tags_of(frame);
  const std::size_t ls0 = positive(frame.linesize[0]);
  const std::size_t ls1 = positive(frame.linesize[1]);
  if (frame.format == AV_PIX_FMT_NV12 || (frame.format == AV_PIX_FMT_YUV420P && !is_full_range_format(frame.format))) {
    std::vector<std::uint8_t> bytes;
    const bool nv12 = frame.format == AV_PIX_FMT_NV12;
    bytes.reserve(ls0 * h + ls1 * chroma_rows * (nv12 ? 1 : 2));
    bytes.insert(bytes.end(), frame.data[0], frame.data[0] + ls0 * h);
    bytes.insert(bytes.end(), frame.data[1], frame.data[1] + ls1 * chroma_rows);
    if (!nv12) {
      const std::size_t ls2 = positive(frame.linesize[2]);
      if (ls2 == ls1) {
        bytes.insert(bytes.end(), frame.data[2], frame.data[2] + ls2 * chroma_rows);
      } else {
        for (std::size_t y = 0; y < chroma_rows; ++y) {
          const std::uint8_t* r = frame.data[2] + y * ls2;
          const std::size_t n = std::min(ls1, ls2);
          bytes.insert(bytes.end(), r, r + n);
          bytes.insert(bytes.end(), ls1 - n, std::uint8_t{128});
        }
      }
    }
    return DecodedFrame::from_bytes(std::move(bytes), w, h, static_cast<std::uint32_t>(ls0),
                                    static_cast<std::uint32_t>(ls1), nv12 ? PixelFormat::Nv12 : PixelFormat::Yuv420p)
        .with_colour(colour);
  }
  std::vector<std::uint8_t> rgba;
  if (frame.format == AV_PIX_FMT_RGBA) {
    rgba = copy_rgba_rows({frame.data[0], ls0 * h}, ls0, w, h);
  } else {
    auto converted = converter.convert(frame);
    if (!converted) return std::unexpected(converted.error());
    rgba = std::move(*converted);
  }
  return DecodedFrame::from_bytes(std::move(rgba), w, h, w * 4, 0, PixelFormat::Rgba).with_colour(colour);
}

Result<std::pair<DecodedFrame, std::uint32_t>, std::string> CachedFrame::to_decoded_frame(FrameConverter& converter) {
  if (auto* raw = std::get_if<Raw>(&state_)) {
    auto converted = convert_frame(*raw->frame, converter);
    if (!converted) return std::unexpected(converted.error());
    state_ = Processed{std::move(*converted)};
  }
  return std::pair{std::get<Processed>(state_).frame, frame_number_};
}

std::uint64_t CachedFrame::byte_size() const {
  if (const auto* p = std::get_if<Processed>(&state_)) return p->frame.data() ? p->frame.data()->size() : 0;
  const AVFrame& f = *std::get<Raw>(state_).frame;
  const std::uint64_t h = static_cast<std::uint64_t>(std::max(f.height, 0));
  const std::uint64_t ch = (h + 1) / 2;
  if (f.format == AV_PIX_FMT_NV12)
    return sat_add(sat_mul(positive(f.linesize[0]), h), sat_mul(positive(f.linesize[1]), ch));
  if (f.format == AV_PIX_FMT_YUV420P)
    return sat_add(sat_mul(positive(f.linesize[0]), h),
                   sat_mul(sat_add(positive(f.linesize[1]), positive(f.linesize[2])), ch));
  return sat_mul(sat_mul(static_cast<std::uint64_t>(std::max(f.width, 0)), h), 4);
}

}  // namespace rix::decoder
