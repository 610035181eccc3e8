#pragma once
// What whole-file decoding and chunked streaming share: opening the decoder of
// a chosen stream, the resampler to 48 kHz packed float with its fixed
// quality options, and the reusable output frame the resampler writes into.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "rix/media_core/ffmpeg.h"

namespace rix::audio::detail {

inline constexpr int kOutputRate = 48'000;
inline constexpr int kMaxFrameCapacity = 2'147'483'647;
// Consecutive read failures (other than end of input) after which a decode
// gives up instead of retrying for ever on an input that keeps failing.
inline constexpr int kMaxReadFailures = 1'000;

using media_core::CodecContextPtr;
using media_core::FramePtr;
using media_core::SwrPtr;

std::string ffmpeg_text(int code);

// 1 when the decoder has fewer than 2 channels, else 2.
std::uint16_t output_channels(int decoder_channels);

// Gives an unspecified layout the default layout of its channel count (at
// least one channel).
void default_unspecified_layout(AVChannelLayout& layout);

// Which step of opening the decoder failed, with FFmpeg's code.
struct DecoderOpenError {
  enum class Step { Parameters, Open } step;
  int code;
};
// A decoder context for the stream, opened, its unspecified layout replaced
// by the default one and its packet time base set to the stream's.
std::expected<CodecContextPtr, DecoderOpenError> open_decoder(const AVStream& stream);

// The resampler from the decoder's format, layout and rate to packed float,
// the default layout of `out_channels`, 48 kHz, with "filter_size" 128 and
// "cutoff" 0.97.
std::expected<SwrPtr, int> create_resampler(const AVCodecContext& decoder, std::uint16_t out_channels);

// Frames needed to resample `in_frames` at `in_rate`, plus the resampler's
// pending delay and a margin of 16, saturating, capped at 2^31 - 1.
int convert_capacity(std::int64_t in_frames, int in_rate, SwrContext* swr);
// Frames needed to flush the resampler's pending delay (plus 16), capped.
int flush_capacity(std::int64_t delay);

// The resampled frame: allocated once and reallocated only to grow.
class OutputFrame {
 public:
  explicit OutputFrame(std::uint16_t channels) : channels_(channels) {}

  // Converts `in` (nullptr flushes) with room for `capacity` frames; returns
  // FFmpeg's status.
  int convert(SwrContext* swr, AVFrame* in, int capacity);
  int frames() const { return frame_ ? frame_->nb_samples : 0; }
  // The converted samples (frames × channels floats); an error text when the
  // frame's data is shorter than its frame count says.
  std::expected<std::span<const float>, std::string> samples() const;

 private:
  std::uint16_t channels_;
  FramePtr frame_;
  int capacity_ = 0;
};

}  // namespace rix::audio::detail
