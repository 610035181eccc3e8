#include "decode_common.h"

#include <algorithm>
#include <limits>

extern "C" {
#include <libavutil/opt.h>
}

#include "rix/media_info/media_error.h"
#include "rix/base/saturate.h"

namespace rix::audio::detail {

std::string ffmpeg_text(int code) { return media_info::ffmpeg_error_text(code); }

std::uint16_t output_channels(int decoder_channels) { return decoder_channels < 2 ? 1 : 2; }

void default_unspecified_layout(AVChannelLayout& layout) {
  if (layout.order != AV_CHANNEL_ORDER_UNSPEC) return;
  const int count = std::max(layout.nb_channels, 1);
  av_channel_layout_uninit(&layout);
  av_channel_layout_default(&layout, count);
}

std::expected<CodecContextPtr, DecoderOpenError> open_decoder(const AVStream& stream) {
  CodecContextPtr ctx(avcodec_alloc_context3(nullptr));
  if (!ctx) return std::unexpected(DecoderOpenError{DecoderOpenError::Step::Parameters, AVERROR(ENOMEM)});
  if (int r = avcodec_parameters_to_context(ctx.get(), stream.codecpar); r < 0)
    return std::unexpected(DecoderOpenError{DecoderOpenError::Step::Parameters, r});
  const AVCodec* codec = avcodec_find_decoder(ctx->codec_id);
  if (codec == nullptr)
    return std::unexpected(DecoderOpenError{DecoderOpenError::Step::Open, AVERROR_DECODER_NOT_FOUND});
  if (int r = avcodec_open2(ctx.get(), codec, nullptr); r < 0)
    return std::unexpected(DecoderOpenError{DecoderOpenError::Step::Open, r});
  default_unspecified_layout(ctx->ch_layout);
  ctx->pkt_timebase = stream.time_base;
  return ctx;
}

std::expected<SwrPtr, int> create_resampler(const AVCodecContext& decoder, std::uint16_t out_channels) {
  AVChannelLayout out_layout{};
  av_channel_layout_default(&out_layout, out_channels);
  AVChannelLayout in_layout{};
  if (int r = av_channel_layout_copy(&in_layout, &decoder.ch_layout); r < 0) {
    av_channel_layout_uninit(&out_layout);
    return std::unexpected(r);
  }
  SwrContext* raw = nullptr;
  int r = swr_alloc_set_opts2(&raw, &out_layout, AV_SAMPLE_FMT_FLT, kOutputRate, &in_layout, decoder.sample_fmt,
                              decoder.sample_rate, 0, nullptr);
  SwrPtr swr(raw);
  av_channel_layout_uninit(&out_layout);
  av_channel_layout_uninit(&in_layout);
  if (r < 0) return std::unexpected(r);
  media_core::Dictionary options;
  options.set("filter_size", "128");
  options.set("cutoff", "0.97");
  if ((r = av_opt_set_dict(swr.get(), options.slot())) < 0) return std::unexpected(r);
  if ((r = swr_init(swr.get())) < 0) return std::unexpected(r);
  return swr;
}

namespace {
int cap(std::uint64_t v) { return static_cast<int>(std::min<std::uint64_t>(v, kMaxFrameCapacity)); }
}  // namespace

int convert_capacity(std::int64_t in_frames, int in_rate, SwrContext* swr) {
  const auto frames = static_cast<std::uint64_t>(std::max<std::int64_t>(in_frames, 0));
  const auto rate = static_cast<std::uint64_t>(std::max(in_rate, 1));
  // frames < 2^31 and the output rate < 2^16, so the product cannot overflow.
  std::uint64_t need = (frames * kOutputRate + rate - 1) / rate;
  const std::int64_t delay = swr_get_delay(swr, kOutputRate);
  if (delay > 0) need = saturating_add<std::uint64_t>(need, static_cast<std::uint64_t>(delay));
  return cap(saturating_add<std::uint64_t>(need, 16));
}

int flush_capacity(std::int64_t delay) {
  return cap(saturating_add<std::uint64_t>(static_cast<std::uint64_t>(std::max<std::int64_t>(delay, 0)), 16));
}

int OutputFrame::convert(SwrContext* swr, AVFrame* in, int capacity) {
  if (!frame_ || capacity_ < capacity) {
    FramePtr next(av_frame_alloc());
    if (!next) return AVERROR(ENOMEM);
    next->format = AV_SAMPLE_FMT_FLT;
    next->sample_rate = kOutputRate;
    av_channel_layout_default(&next->ch_layout, channels_);
    next->nb_samples = capacity;
    if (int r = av_frame_get_buffer(next.get(), 0); r < 0) return r;
    frame_ = std::move(next);
    capacity_ = capacity;
  }
  frame_->nb_samples = capacity;
  // A decoder may hand out frames whose layout order is unspecified although
  // the resampler was set up with the default layout for that count: the
  // resampler would take them for a changed input.
  if (in != nullptr) default_unspecified_layout(in->ch_layout);
  const int r = swr_convert_frame(swr, frame_.get(), in);
  if (r < 0) frame_->nb_samples = 0;
  return r;
}

std::expected<std::span<const float>, std::string> OutputFrame::samples() const {
  const int frames = this->frames();
  if (frames <= 0) return std::span<const float>();
  const auto count = static_cast<std::size_t>(frames) * channels_;
  if (frame_->linesize[0] < 0 || static_cast<std::size_t>(frame_->linesize[0]) < count * sizeof(float))
    return std::unexpected(std::string("Resampled frame data shorter than expected"));
  return std::span<const float>(reinterpret_cast<const float*>(frame_->data[0]), count);
}

}  // namespace rix::audio::detail
