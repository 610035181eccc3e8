#include "rix/media_core/input.h"

#include <atomic>

namespace rix::media_core {
namespace {

// The level in force before the most recent quiet scope began; -1 while
// nothing was saved. FFmpeg's level is process-wide, so is this slot:
// overlapping scopes restore whatever it holds when they end.
std::atomic<int> g_saved_level{-1};

}  // namespace

Result<InputPtr, FfmpegError> open_input(const std::filesystem::path& path) {
  AVFormatContext* raw = nullptr;
  if (const int r = avformat_open_input(&raw, path.c_str(), nullptr, nullptr); r < 0)
    return std::unexpected(FfmpegError{r});
  InputPtr in(raw);
  if (const int r = avformat_find_stream_info(in.get(), nullptr); r < 0) return std::unexpected(FfmpegError{r});
  return in;
}

int read_packet_skipping_errors(AVFormatContext& input, AVPacket& packet) {
  for (int errors = 0;;) {
    const int r = av_read_frame(&input, &packet);
    if (r >= 0) return 0;
    if (r == AVERROR_EOF || ++errors >= kMaxConsecutiveReadErrors) return AVERROR_EOF;
  }
}

Result<CodecContextPtr, int> context_from_stream(const AVStream& stream) {
  CodecContextPtr ctx(avcodec_alloc_context3(nullptr));
  if (!ctx) return std::unexpected(AVERROR(ENOMEM));
  if (const int r = avcodec_parameters_to_context(ctx.get(), stream.codecpar); r < 0) return std::unexpected(r);
  return ctx;
}

int open_decoder(AVCodecContext& ctx, AVMediaType type) {
  const AVCodec* codec = avcodec_find_decoder(ctx.codec_id);
  if (!codec) return AVERROR_DECODER_NOT_FOUND;
  if (const int r = avcodec_open2(&ctx, codec, nullptr); r < 0) return r;
  if (ctx.codec_type != type) return AVERROR_INVALIDDATA;
  return 0;
}

QuietFfmpegLog::QuietFfmpegLog() {
  g_saved_level.exchange(av_log_get_level());
  av_log_set_level(AV_LOG_QUIET);
}

QuietFfmpegLog::~QuietFfmpegLog() {
  const int saved = g_saved_level.load();
  if (saved >= 0) av_log_set_level(saved);
}

}  // namespace rix::media_core
