#pragma once
// Opus ("libopus", 128 kbit/s, interleaved float, at most stereo) for OGG outputs.

#include "rix/enc_ffmpeg/audio/audio_encoder.h"

namespace rix::enc_ffmpeg::audio::opus {

using OpusEncoderError = AudioEncoderInitError;

inline constexpr AudioCodecSpec kSpec{"libopus", "Opus", 128'000, AV_SAMPLE_FMT_FLT, 2};

class OpusEncoder : public BufferedAudioEncoder {
 public:
  static Result<OpusEncoder, OpusEncoderError> init(const AudioInfo& input, AVFormatContext& output) {
    auto e = BufferedAudioEncoder::init(kSpec, input, output);
    if (!e) return std::unexpected(e.error());
    return OpusEncoder(std::move(*e));
  }

 private:
  explicit OpusEncoder(BufferedAudioEncoder e) : BufferedAudioEncoder(std::move(e)) {}
};

}  // namespace rix::enc_ffmpeg::audio::opus
