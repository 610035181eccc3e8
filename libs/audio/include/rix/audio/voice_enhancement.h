#pragma once
// "Zuzizu Zazor", the editor's voice enhancement: noise suppression per
// channel on 10 ms frames, a blend of the cleaned voice with the unprocessed
// (dry) signal by a strength, and levelling with a voice profile's chain.
//
// An enhancer renders windows of enhanced samples at any position of a
// source. Consecutive windows stream (the denoiser state carries over); any
// other position restarts processing up to 0.5 s before it, so the result
// does not depend on where playback jumped from.

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "rix/audio/renderer.h"
#include "rix/audio/voice_level.h"
#include "rix/rnnoise/rnnoise.h"

namespace rix::audio {

// A sample source as the enhancer reads it: its length in frames and its
// channel count. Indices the source cannot supply, and frames at or past
// `frames`, read as silence.
struct SampleSourceView {
  const AudioSampleSource& samples;
  std::uint64_t frames = 0;
  std::uint16_t channels = 1;
};

// The enhanced samples of frames [start, start + samples.size() / channels).
struct EnhancedWindow {
  std::vector<float> samples;  // interleaved
  std::uint64_t start = 0;     // the position that was asked for
  std::uint64_t source_frames = 0;
  std::uint16_t channels = 1;
};

// The noise suppressor of one channel, with the model it was created from.
class Denoiser {
 public:
  // Ends the program when the built-in model does not load: that depends
  // only on data built into the program.
  Denoiser();
  Denoiser(Denoiser&& o) noexcept;
  Denoiser& operator=(Denoiser&& o) noexcept;
  Denoiser(const Denoiser&) = delete;
  Denoiser& operator=(const Denoiser&) = delete;
  ~Denoiser();

  // One frame of 480 samples in 16-bit range; returns the voice probability.
  // The output lags the input by kLatency samples.
  float process(float* out, const float* in);
  static constexpr std::uint64_t kLatency = rnnoise::kLatency;

 private:
  void release() noexcept;
  rnnoise::Model* model_ = nullptr;
  rnnoise::DenoiseState* state_ = nullptr;
};

class VoiceEnhancer {
 public:
  static constexpr std::uint64_t kFrameLength = 480;
  static constexpr std::uint64_t kWarmupFrames = 24000;  // 50 frames, 0.5 s
  // The dry signal is delayed by the denoiser's own latency, so the two
  // blend in step; as many frames are dropped after a restart.
  static constexpr std::uint64_t kDryDelayFrames = Denoiser::kLatency;
  static constexpr float kVoiceThreshold = 0.6F;
  static constexpr float kDefaultStrength = 0.9F;
  static constexpr float kInputScale = 32768.0F;

  // Channel count clamped to 1..2; strength 0.9; no levelling.
  explicit VoiceEnhancer(std::uint16_t channels);
  // As above with a strength (clamped to [0, 1]; 0.9 when not finite) and a
  // profile, which turns levelling on.
  static VoiceEnhancer with_settings(std::uint16_t channels, float strength, VoiceProfile profile);
  // A strength as above, without levelling.
  static VoiceEnhancer with_strength(std::uint16_t channels, float strength);

  // Enhanced frames [start, start + min(count, frames - start)). A request
  // at or past the end gives an empty window and changes nothing. The source
  // must have the enhancer's channel count.
  EnhancedWindow render(const SampleSourceView& source, std::uint64_t start, std::uint64_t count);

  std::uint16_t channels() const noexcept { return static_cast<std::uint16_t>(denoisers_.size()); }
  float strength() const noexcept { return strength_; }
  const std::optional<VoiceProfile>& profile() const noexcept { return profile_; }
  bool leveling() const noexcept { return leveler_.has_value(); }
  std::uint64_t cursor() const noexcept { return cursor_; }
  std::uint64_t restart_position() const noexcept { return restart_position_; }
  std::uint64_t output_start() const noexcept { return output_start_; }
  std::uint64_t held_frames() const noexcept { return output_.size() / channels(); }
  // Frames processed since the last restart in which some channel was voiced.
  std::uint64_t voiced_frames() const noexcept { return voiced_frames_; }

 private:
  void restart(std::uint64_t start);
  void process_frame(const SampleSourceView& source);
  void read_frame(const SampleSourceView& source);

  bool has_rendered_ = false;
  std::uint64_t next_start_ = 0;
  std::vector<Denoiser> denoisers_;
  std::deque<float> output_;
  std::vector<float> dry_delay_;                    // kDryDelayFrames interleaved frames, a ring
  std::size_t dry_next_ = 0;                        // the ring's oldest sample, overwritten next
  std::uint64_t to_drop_ = 0;                       // samples still to drop after a restart
  std::vector<float> mixed_;                        // one interleaved frame
  std::array<float, 2 * kFrameLength> frame_in_{};  // the frame read, interleaved, then clamped
  std::optional<VoiceFilter> leveler_;
  std::uint64_t cursor_ = 0;
  std::uint64_t restart_position_ = 0;
  std::uint64_t output_start_ = 0;
  std::uint64_t voiced_frames_ = 0;
  std::optional<VoiceProfile> profile_;
  float strength_ = kDefaultStrength;
};

}  // namespace rix::audio
