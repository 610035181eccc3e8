#pragma once
// AAC ("aac", 320 kbit/s, planar float, the input's channel layout) for MP4
// and M4A outputs.

#include "rix/enc_ffmpeg/audio/audio_encoder.h"

namespace rix::enc_ffmpeg::audio::aac {

using AACEncoderError = AudioEncoderInitError;

inline constexpr AudioCodecSpec kSpec{"aac", "AAC", 320'000, AV_SAMPLE_FMT_FLTP, media_info::AudioInfo::kMaxChannels};

class AACEncoder : public BufferedAudioEncoder {
 public:
  static Result<AACEncoder, AACEncoderError> init(const AudioInfo& input, AVFormatContext& output) {
    auto e = BufferedAudioEncoder::init(kSpec, input, output);
    if (!e) return std::unexpected(e.error());
    return AACEncoder(std::move(*e));
  }

 private:
  explicit AACEncoder(BufferedAudioEncoder e) : BufferedAudioEncoder(std::move(e)) {}
};

}  // namespace rix::enc_ffmpeg::audio::aac
