#pragma once
// Pieces shared by the remux and concatenation files.

#include "rix/enc_ffmpeg/remux.h"
#include "rix/media_core/input.h"

namespace rix::enc_ffmpeg::remux {

using media_core::open_input;
using media_core::QuietFfmpegLog;

}  // namespace rix::enc_ffmpeg::remux

namespace rix::enc_ffmpeg::remux::detail {

using media_core::context_from_stream;
using media_core::open_decoder;
using media_core::read_packet_skipping_errors;

struct PacketGuard {
  AVPacket* p;
  ~PacketGuard() { av_packet_free(&p); }
};
struct FrameGuard {
  AVFrame* f;
  ~FrameGuard() { av_frame_free(&f); }
};

std::unexpected<RemuxError> ffmpeg_error(int code);

}  // namespace rix::enc_ffmpeg::remux::detail
