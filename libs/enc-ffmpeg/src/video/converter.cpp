#include "rix/enc_ffmpeg/video/converter.h"

namespace rix::enc_ffmpeg::video {

FfmpegStatus Converter::run(const AVFrame& src, AVFrame& dst) const {
  if (src.format != info.src_format || src.width != info.src_width || src.height != info.src_height)
    return std::unexpected(FfmpegError{AVERROR_INPUT_CHANGED});
  if (dst.format != info.dst_format || dst.width != info.dst_width || dst.height != info.dst_height)
    return std::unexpected(FfmpegError{AVERROR_OUTPUT_CHANGED});
  const int ret = sws_scale(sws.get(), src.data, src.linesize, 0, src.height, dst.data, dst.linesize);
  if (ret < 0) return std::unexpected(FfmpegError{ret});
  return {};
}

void configure_video_context(AVCodecContext& ctx, int width, int height, AVPixelFormat format, AVRational time_base,
                             AVRational frame_rate, AVColorRange range) {
  ctx.width = width;
  ctx.height = height;
  ctx.pix_fmt = format;
  ctx.time_base = time_base;
  ctx.framerate = frame_rate;
  ctx.color_primaries = AVCOL_PRI_BT709;
  ctx.color_trc = AVCOL_TRC_BT709;
  ctx.colorspace = AVCOL_SPC_BT709;
  ctx.color_range = range;
}

FramePtr allocate_video_frame(AVPixelFormat format, int width, int height) {
  FramePtr f(av_frame_alloc());
  if (!f) return nullptr;
  f->format = format;
  f->width = width;
  f->height = height;
  if (av_frame_get_buffer(f.get(), 32) < 0) return nullptr;
  return f;
}

}  // namespace rix::enc_ffmpeg::video
