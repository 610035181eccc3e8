#include "rix/enc_ffmpeg/base.h"

#include <cmath>
#include <limits>

#include <unistd.h>

#include "rix/base/saturate.h"
#include "rix/log/log.h"

namespace rix::enc_ffmpeg {
namespace {
constexpr const char* kTarget = "rix_enc_ffmpeg::base";
}  // namespace

int online_processors(int fallback) {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : fallback;
}

std::expected<CodecContextPtr, FfmpegError> alloc_encoder_context(const AVCodec* codec, AVMediaType type) {
  CodecContextPtr ctx(avcodec_alloc_context3(codec));
  if (!ctx) return std::unexpected(FfmpegError{AVERROR(ENOMEM)});
  ctx->thread_count = online_processors(1);
  ctx->thread_type = 0;
  if (ctx->codec_type == AVMEDIA_TYPE_UNKNOWN) ctx->codec_type = type;
  if (ctx->codec_type != type) return std::unexpected(FfmpegError{AVERROR_INVALIDDATA});
  return ctx;
}

std::int64_t duration_to_ticks(Duration timestamp, double ticks_per_second) {
  const double secs = static_cast<double>(timestamp.secs()) + static_cast<double>(timestamp.subsec_nanos()) / 1e9;
  return round_to_i64(secs * ticks_per_second);
}

void EncodedPacketStats::record(const AVPacket& packet) {
  auto guard = entries_.lock();
  if (guard.poisoned()) return;
  guard->push_back(
      {static_cast<std::uint64_t>(packet.size < 0 ? 0 : packet.size), (packet.flags & AV_PKT_FLAG_KEY) != 0});
}

std::vector<PacketStat> EncodedPacketStats::snapshot() {
  auto guard = entries_.lock();
  if (guard.poisoned()) return {};
  return *guard;
}

EncoderBase::EncoderBase(unsigned stream_index) : working_(av_packet_alloc()), stream_index_(stream_index) {}

double ticks_per_second(AVRational time_base) {
  return time_base.num == 0 ? 0.0 : static_cast<double>(time_base.den) / static_cast<double>(time_base.num);
}

void PtsRule::apply(AVFrame& frame, Duration timestamp, double ticks, const char* log_target) {
  std::int64_t raw = 0;
  if (timestamp != kNoTimestamp) {
    raw = duration_to_ticks(timestamp, ticks);
  } else if (frame.pts != AV_NOPTS_VALUE) {
    raw = frame.pts;
  } else {
    rix::log::error(log_target, "Frame has no pts");
    return;
  }
  if (!first_) first_ = raw;
  std::int64_t pts = saturating_sub(raw, *first_);
  if (last_ && *last_ >= pts && *last_ < std::numeric_limits<std::int64_t>::max()) pts = *last_ + 1;
  last_ = pts;
  frame.pts = pts;
}

void EncoderBase::update_pts(AVFrame& frame, Duration timestamp, AVRational time_base) {
  pts_.apply(frame, timestamp, ticks_per_second(time_base), kTarget);
}

void EncoderBase::update_pts_audio(AVFrame& frame, Duration timestamp, std::uint32_t sample_rate) {
  pts_.apply(frame, timestamp, static_cast<double>(sample_rate), kTarget);
}

FfmpegStatus EncoderBase::process_packets(PacketSink& sink, AVCodecContext& codec) {
  if (!working_) working_.reset(av_packet_alloc());
  if (!working_) return std::unexpected(FfmpegError{AVERROR(ENOMEM)});
  for (;;) {
    const int ret = avcodec_receive_packet(&codec, working_.get());
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return {};
    if (ret < 0) return std::unexpected(FfmpegError{ret});

    AVPacket& pkt = *working_;
    pkt.stream_index = static_cast<int>(stream_index_);
    const AVRational stream_tb = sink.time_base(stream_index_).value_or(codec.time_base);
    av_packet_rescale_ts(&pkt, codec.time_base, stream_tb);
    if (pkt.pts == AV_NOPTS_VALUE) pkt.pts = pkt.dts;
    if (pkt.dts == AV_NOPTS_VALUE) pkt.dts = pkt.pts;

    const bool no_duration = pkt.duration <= 0;
    if (no_duration && stream_tb.num > 0 && stream_tb.den > 0 && codec.framerate.num > 0 && codec.framerate.den > 0) {
      const double d = std::round((static_cast<double>(stream_tb.den) * codec.framerate.den) /
                                  (static_cast<double>(stream_tb.num) * codec.framerate.num));
      if (std::isfinite(d) && d > 0) pkt.duration = saturate_to_i64(d);
    }

    if (pkt.dts != AV_NOPTS_VALUE && last_dts_ && pkt.dts <= *last_dts_) pkt.dts = *last_dts_ + 1;
    if (pkt.pts != AV_NOPTS_VALUE && pkt.dts != AV_NOPTS_VALUE && pkt.pts < pkt.dts) pkt.pts = pkt.dts;
    last_dts_ = pkt.dts == AV_NOPTS_VALUE ? std::nullopt : std::optional<std::int64_t>(pkt.dts);

    if (stats_) stats_->record(pkt);

    PacketPtr taken = std::move(working_);
    working_.reset(av_packet_alloc());
    if (auto written = sink.write(EncodedPacket(std::move(taken), stream_tb, no_duration)); !written) return written;
  }
}

FfmpegStatus EncoderBase::process_eof(PacketSink& sink, AVCodecContext& codec) {
  const int ret = avcodec_send_frame(&codec, nullptr);
  if (ret < 0) return std::unexpected(FfmpegError{ret});
  if (auto r = process_packets(sink, codec); !r) return r;
  return sink.end_stream(stream_index_);
}

}  // namespace rix::enc_ffmpeg
