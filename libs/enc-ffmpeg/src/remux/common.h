#pragma once
// Pieces shared by the probing, remux and concatenation files.

#include "rix/enc_ffmpeg/remux.h"

namespace rix::enc_ffmpeg::remux::detail {

// Read errors other than the end of input are skipped by the copy and probe
// loops; this many in a row, with no packet in between, count as the end of
// the input (a broken input would otherwise repeat its error forever).
inline constexpr int kMaxConsecutiveReadErrors = 64;

// av_read_frame with skipped errors: 0 with a packet, or AVERROR_EOF.
int read_packet_skipping_errors(AVFormatContext& input, AVPacket& packet);

struct PacketGuard {
  AVPacket* p;
  ~PacketGuard() { av_packet_free(&p); }
};
struct FrameGuard {
  AVFrame* f;
  ~FrameGuard() { av_frame_free(&f); }
};

std::unexpected<RemuxError> ffmpeg_error(int code);

// A codec context from a stream's parameters, opened as a decoder of the
// wanted media type (AVERROR_DECODER_NOT_FOUND without a decoder,
// AVERROR_INVALIDDATA for another media type).
Result<CodecContextPtr, int> context_from_stream(const AVStream& stream);
int open_decoder(AVCodecContext& ctx, AVMediaType type);

}  // namespace rix::enc_ffmpeg::remux::detail
