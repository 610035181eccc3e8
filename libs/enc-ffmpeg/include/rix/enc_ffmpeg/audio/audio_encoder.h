#pragma once
// Audio encoders over libavcodec: the owned polymorphic interface callers
// hold, and the buffered encoder both AAC and Opus are: frames are converted
// by a BufferedResampler, cut to the codec's frame size, stamped and encoded,
// and the packets handed to a sink through the shared encoder base.

#include <algorithm>
#include <cstdint>
#include <string>

#include "rix/enc_ffmpeg/audio/buffered_resampler.h"
#include "rix/enc_ffmpeg/base.h"

namespace rix::enc_ffmpeg::audio {

class AudioEncoder {
 public:
  virtual ~AudioEncoder() = default;
  // Both send without a timestamp (the frame's own pts is used).
  virtual FfmpegStatus send_frame(FramePtr frame, PacketSink& sink) = 0;
  virtual FfmpegStatus try_send_frame(FramePtr frame, PacketSink& sink) = 0;
  virtual FfmpegStatus flush(PacketSink& sink) = 0;
};

// The error of setting up an audio encoder ("AAC" or "Opus" in its texts).
class AudioEncoderInitError {
 public:
  enum class Kind { FFmpeg, CodecNotFound, SampleRateNotSupported, Resampler };
  AudioEncoderInitError(Kind kind, const char* codec_label, FfmpegError error = {}, std::uint32_t rate = 0)
      : kind_(kind), label_(codec_label), error_(error), rate_(rate) {}
  Kind kind() const { return kind_; }
  const FfmpegError& error() const { return error_; }
  std::string display() const;

 private:
  Kind kind_;
  const char* label_;
  FfmpegError error_;
  std::uint32_t rate_;
};

struct AudioCodecSpec {
  const char* codec_name;  // "aac", "libopus"
  const char* label;       // "AAC", "Opus"
  std::int64_t bit_rate;
  AVSampleFormat sample_format;
  std::size_t max_channels;  // output channel limit
};

// What the codec is fed for `input`: the rate it takes for the input rate, its
// sample format and at most its channel count; the resampler converts to it.
Result<AudioInfo, AudioEncoderInitError> codec_audio_info(const AudioCodecSpec& spec, const AVCodec& codec,
                                                          const AudioInfo& input);

class BufferedAudioEncoder : public AudioEncoder {
 public:
  // Sets up the codec for `input` and adds its stream to `output`.
  static Result<BufferedAudioEncoder, AudioEncoderInitError> init(const AudioCodecSpec& spec, const AudioInfo& input,
                                                                  AVFormatContext& output);
  BufferedAudioEncoder(BufferedAudioEncoder&&) noexcept = default;

  // Stamps the frame (in input samples: a timestamp gives seconds * rate),
  // buffers it and encodes every whole codec frame.
  FfmpegStatus send_frame(FramePtr frame, Duration timestamp, PacketSink& sink);
  FfmpegStatus send_frame(FramePtr frame, PacketSink& sink) override {
    return send_frame(std::move(frame), kNoTimestamp, sink);
  }
  FfmpegStatus try_send_frame(FramePtr frame, PacketSink& sink) override {
    return send_frame(std::move(frame), kNoTimestamp, sink);
  }
  // Encodes what is buffered (the last frame may be short), drains the codec
  // and ends the sink's stream.
  FfmpegStatus flush(PacketSink& sink) override;

  // The codec puts its priming (initial_padding samples of silence) before
  // the audio, and only an edit list tells a reader to skip it. Where none
  // can be written or honoured, this drops as many samples from the start of
  // the audio instead, so that the priming takes their place and everything
  // after it decodes at its own time. Called before the first frame.
  void drop_start_for_priming() { priming_to_drop_ = std::max(codec_->initial_padding, 0); }

  const AVCodecContext& codec() const { return *codec_; }
  EncoderBase& base() { return base_; }
  const BufferedResampler& resampler() const { return resampler_; }

 private:
  BufferedAudioEncoder(EncoderBase base, BufferedResampler resampler, CodecContextPtr codec, std::uint32_t input_rate)
      : base_(std::move(base)), resampler_(std::move(resampler)), codec_(std::move(codec)), input_rate_(input_rate) {}
  FfmpegStatus encode_samples(int samples, PacketSink& sink);
  FfmpegStatus drop_primed_samples();

  EncoderBase base_;
  BufferedResampler resampler_;
  CodecContextPtr codec_;
  std::uint32_t input_rate_;
  int priming_to_drop_ = 0;
};

}  // namespace rix::enc_ffmpeg::audio
