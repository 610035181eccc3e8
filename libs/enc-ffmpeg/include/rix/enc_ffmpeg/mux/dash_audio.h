#pragma once
// The audio twin of the segmented video encoder: one audio track encoded to
// AAC and written as fragmented MP4 (init.mp4 + segment_NNN.m4s) by FFmpeg's
// "dash" muxer (no HLS playlists). Its listener lists the folder in
// manifest.json's audio form, and is told the encoder's priming delay so
// that segment 1 is listed without it.

#include <filesystem>
#include <memory>
#include <optional>

#include "rix/enc_ffmpeg/audio/aac.h"
#include "rix/enc_ffmpeg/mux/segment_listener.h"
#include "rix/enc_ffmpeg/mux/segmented_errors.h"
#include "rix/media_core/muxer_sink.h"

namespace rix::enc_ffmpeg::mux::dash_audio {

inline constexpr const char* kLogTarget = "rix_enc_ffmpeg::mux::dash_audio";

using segmented::FinishError;
using segmented::InitError;
using segmented::QueueFrameError;
using segmented::SegmentListener;

// initial_padding / sample_rate as a duration rounded to the nanosecond;
// zero unless both are above 0 (1024 at 48000 Hz gives 21,333,333 ns).
timestamp::Duration priming_duration(int initial_padding, int sample_rate);

class DashAudioSegmentEncoder {
 public:
  // Creates the folder, the muxer and the AAC encoder, writes the header and
  // tells the listener (not null) that the folder started, with the priming.
  static Result<DashAudioSegmentEncoder, InitError> init(const std::filesystem::path& output_dir,
                                                         const audio::AudioInfo& input,
                                                         timestamp::Duration segment_duration,
                                                         std::shared_ptr<SegmentListener> listener);
  DashAudioSegmentEncoder(DashAudioSegmentEncoder&&) noexcept = default;

  // Hands one audio frame (any sample count) to the AAC encoder; a refusal
  // is "FFmpeg: {}" and does not count as a frame.
  Result<void, QueueFrameError> queue_frame(FramePtr frame, timestamp::Duration timestamp);
  Result<void, FinishError> finish();

  timestamp::Duration priming() const { return priming_; }

 private:
  DashAudioSegmentEncoder(audio::aac::AACEncoder encoder, OutputPtr output, std::filesystem::path output_dir,
                          std::shared_ptr<SegmentListener> listener, timestamp::Duration priming)
      : encoder_(std::move(encoder)),
        output_(std::move(output)),
        sink_(*output_),
        output_dir_(std::move(output_dir)),
        listener_(std::move(listener)),
        priming_(priming) {}

  audio::aac::AACEncoder encoder_;
  OutputPtr output_;
  media_core::MuxerSink sink_;
  std::filesystem::path output_dir_;
  std::shared_ptr<SegmentListener> listener_;
  timestamp::Duration priming_;
};

}  // namespace rix::enc_ffmpeg::mux::dash_audio
