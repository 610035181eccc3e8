#pragma once
// Chunked decoding of a media file, or of a recording's fragment files read
// as one input, to 48,000 Hz interleaved float (mono or stereo). Pull-driven:
// each read demuxes, decodes and resamples only what the chunk needs. Every
// failure names its stage; errors are sticky. Two shared flags cancel the
// stream at its next step, also inside blocking FFmpeg input.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "rix/base/error.h"
#include "rix/media_core/relocatable_source.h"

namespace rix::audio {

inline constexpr std::uint32_t kMaxChunkFrames = 48'000;

struct AudioStreamChunk {
  std::vector<float> samples;
  std::uint64_t start_frame = 0;
  std::uint16_t channels = 1;
  std::uint64_t frames() const { return channels == 0 ? 0 : samples.size() / channels; }
};

struct AudioStreamError {
  std::string message;
  const char* stage = "";
  std::uint64_t position = 0;  // frames delivered before the failure
  bool is_cancelled() const;
};

// The end of the stream, with the total number of frames handed out.
struct AudioStreamEnd {
  std::uint64_t position = 0;
};

using AudioStreamRead = std::variant<AudioStreamChunk, AudioStreamEnd>;

// A required flag and an optional second one; cancelled when either is set.
struct StreamCancellation {
  std::shared_ptr<const std::atomic<bool>> required = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<const std::atomic<bool>> second;
  bool is_cancelled() const;
};

// "Audio decoding cancelled", stage "cancelled".
AudioStreamError cancelled_error(std::uint64_t position);

class AudioStream {
 public:
  static Result<AudioStream, AudioStreamError> open(const std::filesystem::path& path, StreamCancellation cancel);
  // The fragments (relative to the managed folder, in order) read as one input.
  static Result<AudioStream, AudioStreamError> open_segmented(
      const media_core::relocatable_source::RelocatableSource& source,
      const std::vector<std::filesystem::path>& fragments, StreamCancellation cancel);

  AudioStream(AudioStream&&) noexcept;
  AudioStream& operator=(AudioStream&&) noexcept;
  ~AudioStream();

  // Up to `frames` (1..=48,000) frames; fewer only in the last chunk.
  Result<AudioStreamRead, AudioStreamError> read_chunk(std::uint32_t frames);

  std::uint16_t channels() const;
  std::uint64_t position() const;

  struct Impl;

 private:
  explicit AudioStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace rix::audio
