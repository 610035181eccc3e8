#pragma once
// The description of an audio stream (sample format, rate, channels, time
// base, frame size) and its conversions to and from FFmpeg: reading it from an
// opened decoder, choosing a channel layout, and wrapping captured sample bytes
// into an FFmpeg audio frame with at most a given number of channels.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "rix/base/error.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

struct AVCodecContext;

namespace rix::media_info {

enum class SampleKind : std::uint8_t { None, U8, I16, I32, I64, F32, F64 };
enum class SampleLayout : std::uint8_t { Packed, Planar };

struct SampleFormat {
  SampleKind kind = SampleKind::None;
  SampleLayout layout = SampleLayout::Packed;
  friend bool operator==(const SampleFormat&, const SampleFormat&) = default;
};

// FFmpeg's sample format as a kind and layout (none, or a format without a
// kind here, reads as none/packed), and back.
SampleFormat sample_format_from_av(AVSampleFormat format);
AVSampleFormat sample_format_to_av(SampleFormat format);
// Bytes of one sample of one channel; 0 for none.
std::size_t bytes_per_sample(SampleFormat format);

struct Rational {
  std::int32_t num = 0;
  std::int32_t den = 1;
  friend bool operator==(const Rational&, const Rational&) = default;
};

// The only way reading a stream's description fails: a channel count of 0 or
// above 8.
struct AudioInfoError {
  std::uint16_t unsupported_channels = 0;
  std::string display() const;  // "Unsupported number of channels: {}"
  friend bool operator==(const AudioInfoError&, const AudioInfoError&) = default;
};

struct FrameDeleter {
  void operator()(AVFrame* frame) const noexcept { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

struct AudioInfo {
  SampleFormat sample_format;
  std::uint32_t sample_rate = 0;
  std::size_t channels = 0;
  Rational time_base;
  std::uint32_t buffer_size = 0;  // samples per channel in one frame
  bool is_wireless_transport = false;

  static constexpr std::size_t kMaxChannels = 8;

  // Reads an opened decoder's format, rate, channel count, time base and frame
  // size. Fails when the channel count is 0 or above 8.
  static Result<AudioInfo, AudioInfoError> from_decoder(const AVCodecContext& decoder);

  // A native-order layout for the channel count clamped to 1..8 (FFmpeg's mono,
  // stereo, surround, quad, 5.0, 5.1, 6.1, 7.1). The caller owns the result
  // (av_channel_layout_uninit; native layouts own nothing).
  AVChannelLayout channel_layout() const;

  // A new frame holding `data` (interleaved sample frames of `channels`
  // samples each in this record's format), keeping only the first
  // min(max(max_channels, 1), channels, 8) channels. A trailing partial sample
  // frame is dropped. Fails for a record whose format is none (it has no
  // sample size) and when FFmpeg cannot allocate the frame.
  Result<FramePtr> wrap_frame_with_max_channels(std::span<const std::uint8_t> data, std::size_t max_channels) const;

  friend bool operator==(const AudioInfo&, const AudioInfo&) = default;
};

}  // namespace rix::media_info
