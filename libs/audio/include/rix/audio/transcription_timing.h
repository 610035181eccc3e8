#pragma once
// The single mono track that local caption transcription listens to: every
// audio source of a recording laid onto one timeline of exactly the display
// duration, each downmixed to mono, averaged where sources overlap and
// silent where none plays.

#include <cstdint>
#include <span>
#include <vector>

#include "rix/base/error.h"

namespace rix::audio {

struct TranscriptionAudioSource {
  std::span<const float> samples;  // interleaved, at the call's sample rate
  std::uint64_t channels = 1;
  // The source time that lines up with display time 0: source frame i lands
  // on output frame i - round(start_offset_secs × rate). Negative starts the
  // source later on the timeline.
  double start_offset_secs = 0.0;
};

struct TranscriptionAudio {
  std::vector<TranscriptionAudioSource> sources;
  double display_duration_secs = 0.0;
};

// Appends exactly round(display_duration_secs × sample_rate) mono samples to
// `output`. On error nothing is appended (the capacity may have grown).
Status append_transcription_audio(std::vector<float>& output, const TranscriptionAudio& input,
                                  std::uint32_t sample_rate);

}  // namespace rix::audio
