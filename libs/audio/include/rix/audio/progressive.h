#pragma once
// Progressive audio: a file decoded in the background while the editor
// already plays it. A worker on the async runtime's blocking pool streams the
// file and publishes fixed chunks of 32,768 frames; readers ask for windows
// of frames and get them once decoded (`Pending` before, never blocking).
// When decoding ends the chunks become one immutable decoded source. The same
// handle also wraps audio that is already decoded.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "rix/audio/audio_data.h"
#include "rix/audio/renderer.h"
#include "rix/audio/voice_level.h"
#include "rix/base/error.h"
#include "rix/base/mutex.h"
#include "rix/rt/runtime.h"
#include "rix/rt/watch.h"

namespace rix::audio {

inline constexpr std::uint64_t kChunkFrames = 32'768;
inline constexpr std::uint32_t kReadFrames = 32'768;
// The voice profile is measured over the first 16 seconds.
inline constexpr std::uint64_t kVoiceProfileFrames = 768'000;

struct AudioChunk {
  std::vector<float> samples;  // interleaved, at most kChunkFrames frames
};
using ChunkHandle = std::shared_ptr<const AudioChunk>;

// A value computed at most once, on the first caller's thread; a concurrent
// caller waits for that result.
class VoiceProfileCell {
 public:
  std::optional<VoiceProfile> get() const;
  template <typename F>
  VoiceProfile get_or_init(F&& init) {
    std::lock_guard lock(mutex_);
    if (!value_) value_ = std::forward<F>(init)();
    return *value_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<VoiceProfile> value_;
};

// The finished source: its chunks, or a whole decoded file.
struct DecodedAudio {
  using Chunked = std::vector<ChunkHandle>;
  using Whole = std::shared_ptr<const AudioData>;
  std::variant<Chunked, Whole> samples;
  std::shared_ptr<VoiceProfileCell> voice_profile;
  std::uint64_t frames = 0;
  std::uint16_t channels = 1;
};
using DecodedAudioPtr = std::shared_ptr<const DecodedAudio>;

struct ProgressiveReady {
  DecodedAudioPtr source;  // null: the source has no audio
};
struct ProgressiveLoading {};
struct ProgressiveFailed {
  std::string message;
};
using ProgressiveStatus = std::variant<ProgressiveReady, ProgressiveLoading, ProgressiveFailed>;

struct ProgressiveSnapshot {
  std::optional<std::string> error;
  std::uint64_t decoded_frames = 0;
  std::optional<std::uint16_t> channels;
  bool complete = false;
  ProgressiveStatus status = ProgressiveLoading{};
};

struct ChunkStore {
  std::vector<ChunkHandle> chunks;
  std::shared_ptr<VoiceProfileCell> voice_profile = std::make_shared<VoiceProfileCell>();
  std::uint64_t decoded_frames = 0;
  std::optional<std::uint16_t> channels;
};
using SharedChunkStore = std::shared_ptr<Mutex<ChunkStore>>;

// A readable range of decoded frames. It holds its own handles to the
// samples, so it stays valid whatever the store does afterwards. Indexed by
// absolute sample index; it may cover more than was asked for.
class AudioSampleWindow : public AudioSampleSource {
 public:
  struct Chunks {
    std::vector<ChunkHandle> chunks;
    std::uint64_t first_chunk = 0;  // chunk index of chunks[0]
  };
  using Samples = std::variant<Chunks, DecodedAudioPtr>;

  AudioSampleWindow(Samples samples, std::uint64_t start_frame, std::uint64_t end_frame, std::uint16_t channels)
      : samples_(std::move(samples)), start_frame_(start_frame), end_frame_(end_frame), channels_(channels) {}

  const float* sample(std::uint64_t index) const override;
  std::optional<std::span<const float>> sample_slice(std::uint64_t start, std::uint64_t end) const override;

  const Samples& samples() const { return samples_; }
  std::uint64_t start_frame() const { return start_frame_; }
  std::uint64_t end_frame() const { return end_frame_; }
  std::uint16_t channels() const { return channels_; }

 private:
  Samples samples_;
  std::uint64_t start_frame_;
  std::uint64_t end_frame_;
  std::uint16_t channels_;
};

struct WindowNoAudio {};
struct WindowPending {};
using WindowLookup = std::variant<AudioSampleWindow, WindowNoAudio, WindowPending>;

struct ProgressiveProgress {
  std::optional<std::string> error;
  std::uint64_t decoded_frames = 0;
  std::optional<std::uint16_t> channels;
  bool complete = false;
};

class ProgressiveAudio {
 public:
  // Starts decoding `path` on the blocking pool of `runtime` (or of the
  // runtime current on this thread) and returns at once. `label` names the
  // audio in error messages.
  static ProgressiveAudio spawn(const rt::Handle& runtime, std::filesystem::path path, std::string label);
  static ProgressiveAudio spawn(std::filesystem::path path, std::string label);
  // A finished handle over decoded audio (none: a source without audio).
  static ProgressiveAudio ready(std::shared_ptr<const AudioData> audio);
  // A finished handle with a Ready or Failed status.
  static ProgressiveAudio from_result(ProgressiveStatus status);

  ProgressiveAudio(rt::WatchReceiver<ProgressiveSnapshot> progress, rt::WatchReceiver<ProgressiveStatus> status,
                   SharedChunkStore store)
      : progress_rx_(std::move(progress)), status_rx_(std::move(status)), store_(std::move(store)) {}

  // The frames [start, end) if decoded. Never waits for the worker.
  Result<WindowLookup> try_window(std::uint64_t start, std::uint64_t end) const;
  // The voice profile, measured once from the first 16 s; nullopt while not
  // yet measurable or for a source without audio.
  Result<std::optional<VoiceProfile>> try_voice_profile() const;
  ProgressiveProgress progress() const;

  // The load status channel: it changes once, when loading ends.
  rt::WatchReceiver<ProgressiveStatus> status() const { return status_rx_; }
  // Waits until loading has ended; a worker gone without finishing reads as
  // Failed "Audio load task was dropped".
  ProgressiveStatus wait_blocking() const;

 private:
  // The latest snapshot and whether the worker has closed the channel.
  std::pair<ProgressiveSnapshot, bool> snapshot() const;

  rt::WatchReceiver<ProgressiveSnapshot> progress_rx_;
  rt::WatchReceiver<ProgressiveStatus> status_rx_;
  SharedChunkStore store_;
};

}  // namespace rix::audio
