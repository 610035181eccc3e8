#include "rix/enc_ffmpeg/audio/audio_encoder.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

namespace rix::enc_ffmpeg::audio {

std::string AudioEncoderInitError::display() const {
  switch (kind_) {
    case Kind::FFmpeg: return error_.display();
    case Kind::CodecNotFound: return fmt::format("{} codec not found", label_);
    case Kind::SampleRateNotSupported: return fmt::format("Sample rate not supported: {}", rate_);
    case Kind::Resampler: return fmt::format("Resampler: {}", error_.display());
  }
  return {};
}

Result<AudioInfo, AudioEncoderInitError> codec_audio_info(const AudioCodecSpec& spec, const AVCodec& codec,
                                                          const AudioInfo& input) {
  std::vector<int> rates;
  for (const int* r = codec.supported_samplerates; r != nullptr && *r != 0; ++r) rates.push_back(*r);
  std::sort(rates.begin(), rates.end());
  if (rates.empty())
    return std::unexpected(
        AudioEncoderInitError(AudioEncoderInitError::Kind::SampleRateNotSupported, spec.label, {}, input.sample_rate));
  // The first rate that loses nothing; above them all, the highest (the
  // nearest one below the input).
  auto at_least = std::find_if(rates.begin(), rates.end(),
                               [&](int r) { return static_cast<std::uint32_t>(r) >= input.sample_rate; });
  const int rate = at_least != rates.end() ? *at_least : rates.back();

  AudioInfo out = input;
  out.sample_rate = static_cast<std::uint32_t>(rate);
  out.sample_format = media_info::sample_format_from_av(spec.sample_format);
  out.channels = std::min(std::max<std::size_t>(input.channels, 1), spec.max_channels);
  return out;
}

Result<BufferedAudioEncoder, AudioEncoderInitError> BufferedAudioEncoder::init(const AudioCodecSpec& spec,
                                                                               const AudioInfo& input,
                                                                               AVFormatContext& output) {
  using K = AudioEncoderInitError::Kind;
  auto err = [&](K kind, int code = 0, std::uint32_t rate = 0) {
    return std::unexpected(AudioEncoderInitError(kind, spec.label, FfmpegError{code}, rate));
  };
  const AVCodec* codec = avcodec_find_encoder_by_name(spec.codec_name);
  if (codec == nullptr) return err(K::CodecNotFound);
  auto allocated = alloc_encoder_context(codec, AVMEDIA_TYPE_AUDIO);
  if (!allocated) return err(K::FFmpeg, allocated.error().code);
  CodecContextPtr ctx = std::move(*allocated);

  auto chosen = codec_audio_info(spec, *codec, input);
  if (!chosen) return std::unexpected(chosen.error());
  const AudioInfo& out = *chosen;
  const int rate = static_cast<int>(out.sample_rate);
  auto resampler = BufferedResampler::create(input, out);
  if (!resampler) return err(K::Resampler, resampler.error().code);

  ctx->sample_fmt = spec.sample_format;
  ctx->sample_rate = rate;
  ctx->bit_rate = spec.bit_rate;
  ctx->ch_layout = out.channel_layout();
  ctx->time_base = {1, rate};
  if (const int ret = avcodec_open2(ctx.get(), codec, nullptr); ret < 0) return err(K::FFmpeg, ret);

  AVStream* stream = avformat_new_stream(&output, nullptr);
  if (stream == nullptr) return err(K::FFmpeg, AVERROR_UNKNOWN);
  stream->time_base = {1, rate};
  if (const int ret = avcodec_parameters_from_context(stream->codecpar, ctx.get()); ret < 0) return err(K::FFmpeg, ret);
  return BufferedAudioEncoder(EncoderBase(static_cast<unsigned>(stream->index)), std::move(*resampler), std::move(ctx),
                              input.sample_rate);
}

FfmpegStatus BufferedAudioEncoder::encode_samples(int samples, PacketSink& sink) {
  auto frame = resampler_.get_frame(samples);
  if (!frame) return std::unexpected(frame.error());
  if (const int ret = avcodec_send_frame(codec_.get(), frame->get()); ret < 0) return std::unexpected(FfmpegError{ret});
  return base_.process_packets(sink, *codec_);
}

FfmpegStatus BufferedAudioEncoder::drop_primed_samples() {
  while (priming_to_drop_ > 0) {
    const auto n = static_cast<int>(
        std::min<std::uint64_t>(resampler_.remaining_samples(), static_cast<std::uint64_t>(priming_to_drop_)));
    if (n == 0) return {};
    if (auto dropped = resampler_.get_frame(n); !dropped) return std::unexpected(dropped.error());
    priming_to_drop_ -= n;
  }
  return {};
}

FfmpegStatus BufferedAudioEncoder::send_frame(FramePtr frame, Duration timestamp, PacketSink& sink) {
  base_.update_pts_audio(*frame, timestamp, input_rate_);
  // A frame with neither timestamp nor pts cannot be placed: it is refused.
  if (auto r = resampler_.add_frame(std::move(frame)); !r) return r;
  if (auto r = drop_primed_samples(); !r) return r;
  const auto frame_size = static_cast<std::uint64_t>(std::max(codec_->frame_size, 1));
  while (resampler_.remaining_samples() >= frame_size)
    if (auto r = encode_samples(static_cast<int>(frame_size), sink); !r) return r;
  return {};
}

FfmpegStatus BufferedAudioEncoder::flush(PacketSink& sink) {
  if (auto r = resampler_.drain(); !r) return r;
  if (auto r = drop_primed_samples(); !r) return r;
  const auto frame_size = static_cast<std::uint64_t>(std::max(codec_->frame_size, 1));
  for (;;) {
    const std::uint64_t n = resampler_.remaining_samples();
    if (n == 0) return base_.process_eof(sink, *codec_);
    if (auto r = encode_samples(static_cast<int>(std::min(frame_size, n)), sink); !r) return r;
  }
}

}  // namespace rix::enc_ffmpeg::audio
