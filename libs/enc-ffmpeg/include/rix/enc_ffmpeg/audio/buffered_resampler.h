#pragma once
// Converts incoming audio frames to an encoder's format, layout and rate, and
// cuts the converted audio into frames of any requested size, filling gaps in
// the input timeline with silence and moving overlapping input back to back.
// Audio that follows on is converted as one stream: the resampler keeps its
// filter's last few samples until the next frame (or `drain`).

#include <cstdint>
#include <deque>
#include <optional>

#include "rix/enc_ffmpeg/ffmpeg.h"
#include "rix/media_info/audio_info.h"

namespace rix::enc_ffmpeg::audio {

using media_info::AudioInfo;

class BufferedResampler {
 public:
  static Result<BufferedResampler, FfmpegError> create(const AudioInfo& from, const AudioInfo& to);

  // Takes one input frame whose pts (in input samples) is set; a frame that
  // starts before the end of the previous one is moved to that end. A frame
  // within a millisecond of the end of the previous one follows it directly;
  // a later one leaves silence up to its own position.
  FfmpegStatus add_frame(FramePtr frame);
  // Lets out what the resampler still holds, at the end of the stream.
  FfmpegStatus drain();
  // Samples get_frame can produce, silence for gaps included.
  std::uint64_t remaining_samples() const;
  // One frame of exactly `samples` samples, its pts in output samples.
  Result<FramePtr, FfmpegError> get_frame(int samples);

  std::optional<std::int64_t> min_next_pts() const { return min_next_pts_; }
  const AudioInfo& output() const { return to_; }

 private:
  struct Queued {
    FramePtr frame;
    std::int64_t pts = 0;
  };
  Result<FramePtr, FfmpegError> new_output_frame(int samples) const;

  std::optional<std::int64_t> min_next_pts_;
  // The end of the converted audio queued so far, in output samples.
  std::optional<std::int64_t> next_pts_;
  std::deque<Queued> queue_;
  SwrPtr swr_;
  AudioInfo from_;
  AudioInfo to_;
  AVSampleFormat out_format_ = AV_SAMPLE_FMT_NONE;
  std::uint64_t sample_index_ = 0;
};

}  // namespace rix::enc_ffmpeg::audio
