#pragma once
// Reading media files: opening and probing an input, reading its packets
// past broken ones, a decoder for one of its streams, and a scope that keeps
// FFmpeg's own log quiet while files that may be damaged are examined.

#include <filesystem>

#include "rix/base/error.h"
#include "rix/media_core/ffmpeg.h"

namespace rix::media_core {

// Opens and probes a file (no forced format, no options).
Result<InputPtr, FfmpegError> open_input(const std::filesystem::path& path);

// Read errors other than the end of input are skipped by the copy and probe
// loops; this many in a row, with no packet in between, count as the end of
// the input (a broken input would otherwise repeat its error forever).
inline constexpr int kMaxConsecutiveReadErrors = 64;

// av_read_frame with skipped errors: 0 with a packet, or AVERROR_EOF.
int read_packet_skipping_errors(AVFormatContext& input, AVPacket& packet);

// A codec context from a stream's parameters (not opened yet).
Result<CodecContextPtr, int> context_from_stream(const AVStream& stream);
// Opens the context as a decoder of the wanted media type: 0, or
// AVERROR_DECODER_NOT_FOUND without a decoder, AVERROR_INVALIDDATA for
// another media type, or the open's error.
int open_decoder(AVCodecContext& ctx, AVMediaType type);

// Makes FFmpeg's process-wide log quiet for its lifetime. Every scope swaps
// through one process-wide slot: see the .cpp.
class QuietFfmpegLog {
 public:
  QuietFfmpegLog();
  ~QuietFfmpegLog();
  QuietFfmpegLog(const QuietFfmpegLog&) = delete;
  QuietFfmpegLog& operator=(const QuietFfmpegLog&) = delete;
};

}  // namespace rix::media_core
