#pragma once
// The interface through which the editor's renderer and the voice enhancer
// read decoded audio: samples addressed by absolute interleaved index
// (frame × channels + channel) from the start of the source.

#include <cstdint>
#include <optional>
#include <span>

namespace rix::audio {

class AudioSampleSource {
 public:
  virtual ~AudioSampleSource() = default;
  // One sample, or nullptr when this source does not hold that index.
  virtual const float* sample(std::uint64_t index) const = 0;
  // Samples [start, end) as one contiguous slice, or nullopt when the source
  // cannot give them contiguously (callers then fall back to single samples).
  virtual std::optional<std::span<const float>> sample_slice(std::uint64_t start, std::uint64_t end) const = 0;
};

}  // namespace rix::audio
