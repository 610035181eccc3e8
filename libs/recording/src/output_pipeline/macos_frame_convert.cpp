#include "rix/recording/output_pipeline/macos_frame_convert.h"

#include <fmt/format.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace rix::recording::output_pipeline::macos_frame_convert {

namespace {
std::string format_name(AVPixelFormat format) {
  const char* name = av_get_pix_fmt_name(format);
  return name != nullptr ? name : fmt::format("#{}", static_cast<int>(format));
}
}  // namespace

std::string FillFrameError::debug() const {
  switch (kind_) {
    case Kind::UnsupportedFormat: return fmt::format("UnsupportedFormat(\"{}\")", value_);
    case Kind::NoImageBuffer: return "NoImageBuffer";
    case Kind::SizeMismatch: return fmt::format("SizeMismatch(\"{}\")", value_);
  }
  return {};
}

AVPixelFormat slot_format_for(AVPixelFormat capture_format) {
  if (capture_format == AV_PIX_FMT_UYVY422 || capture_format == AV_PIX_FMT_BGRA) return capture_format;
  return AV_PIX_FMT_NV12;
}

Result<void, FillFrameError> fill_frame_from_sample_buf(const media_frame::Frame& sample, AVFrame& frame) {
  if (sample.empty() || sample.av()->buf[0] == nullptr) return std::unexpected(FillFrameError::no_image_buffer());
  const AVPixelFormat format = sample.format();
  if (format != AV_PIX_FMT_UYVY422 && format != AV_PIX_FMT_BGRA && format != AV_PIX_FMT_NV12)
    return std::unexpected(FillFrameError::unsupported_format(format_name(format)));
  if (format != static_cast<AVPixelFormat>(frame.format))
    return std::unexpected(FillFrameError::unsupported_format(format_name(format)));
  if (sample.width() != frame.width || sample.height() != frame.height)
    return std::unexpected(FillFrameError::size_mismatch(
        fmt::format("{}x{} into {}x{}", sample.width(), sample.height(), frame.width, frame.height)));
  const int width = frame.width;
  const int height = frame.height;
  av_frame_unref(&frame);
  if (av_frame_ref(&frame, sample.av()) < 0) return std::unexpected(FillFrameError::no_image_buffer());
  // Only the pixels are the sample's: its timing and picture type are the
  // encoder's to set.
  frame.pts = AV_NOPTS_VALUE;
  frame.pict_type = AV_PICTURE_TYPE_NONE;
  frame.width = width;
  frame.height = height;
  return {};
}

}  // namespace rix::recording::output_pipeline::macos_frame_convert
