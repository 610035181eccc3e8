#pragma once
// The software scaler between queued frames and an encoder's format and size,
// remembering what it was made for so that a frame of another format or size
// is refused instead of scaled wrongly.

#include "rix/enc_ffmpeg/ffmpeg.h"

namespace rix::enc_ffmpeg::video {

struct ConverterInfo {
  AVPixelFormat src_format = AV_PIX_FMT_NONE;
  int src_width = 0, src_height = 0;
  AVPixelFormat dst_format = AV_PIX_FMT_NONE;
  int dst_width = 0, dst_height = 0;
  int flags = 0;
};

struct Converter {
  SwsPtr sws;
  ConverterInfo info;
  // Scales `src` into `dst`; input-changed / output-changed when either does
  // not match what the scaler was made for.
  FfmpegStatus run(const AVFrame& src, AVFrame& dst) const;
};

// Size, pixel format, the input's time base and frame rate, and BT.709
// primaries, transfer and matrix with the given range.
void configure_video_context(AVCodecContext& ctx, int width, int height, AVPixelFormat format, AVRational time_base,
                             AVRational frame_rate, AVColorRange range);

// A frame of the format and size with its buffers allocated (32-byte aligned), or null.
FramePtr allocate_video_frame(AVPixelFormat format, int width, int height);

}  // namespace rix::enc_ffmpeg::video
