#pragma once
// The audio twin of the segmented video encoder: one audio track encoded to
// AAC and written as fragmented MP4 (init.mp4 + segment_NNN.m4s) by FFmpeg's
// "dash" muxer, with manifest.json in its audio form (no HLS playlists).
// Segment 1 is listed without the encoder's priming delay.

#include <filesystem>
#include <optional>

#include "rix/enc_ffmpeg/audio/aac.h"
#include "rix/enc_ffmpeg/mux/fragment_manifest/publisher.h"
#include "rix/enc_ffmpeg/mux/segmented_errors.h"

namespace rix::enc_ffmpeg::mux::dash_audio {

inline constexpr const char* kLogTarget = "rix_enc_ffmpeg::mux::dash_audio";

using segmented::FinishError;
using segmented::InitError;
using segmented::QueueFrameError;

// initial_padding / sample_rate as a duration rounded to the nanosecond;
// zero unless both are above 0 (1024 at 48000 Hz gives 21,333,333 ns).
timestamp::Duration priming_duration(int initial_padding, int sample_rate);

class DashAudioSegmentEncoder {
 public:
  static Result<DashAudioSegmentEncoder, InitError> init(const std::filesystem::path& output_dir,
                                                         const audio::AudioInfo& input,
                                                         timestamp::Duration segment_duration);
  DashAudioSegmentEncoder(DashAudioSegmentEncoder&&) noexcept = default;

  void set_segment_callback(fragment_manifest::SegmentSender sender);
  // Hands one audio frame (any sample count) to the AAC encoder; a refusal
  // is "FFmpeg: {}" and does not count as a frame.
  Result<void, QueueFrameError> queue_frame(FramePtr frame, timestamp::Duration timestamp);
  Result<void, FinishError> finish();

  const fragment_manifest::SegmentPublisher& state() const { return publisher_; }
  timestamp::Duration priming() const { return priming_; }

 private:
  DashAudioSegmentEncoder(audio::aac::AACEncoder encoder, OutputPtr output, fragment_manifest::SegmentPublisher publisher,
                          timestamp::Duration priming)
      : encoder_(std::move(encoder)), output_(std::move(output)), publisher_(std::move(publisher)), priming_(priming) {}

  audio::aac::AACEncoder encoder_;
  OutputPtr output_;
  fragment_manifest::SegmentPublisher publisher_;
  timestamp::Duration priming_;
};

}  // namespace rix::enc_ffmpeg::mux::dash_audio
