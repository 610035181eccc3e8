#pragma once
// An audio file, or one range of it, decoded completely into memory as
// interleaved 32-bit float at 48,000 Hz with one or two channels.

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "rix/base/error.h"

namespace rix::audio {

inline constexpr std::uint32_t kSampleRate = 48'000;

struct AudioData {
  static constexpr std::uint64_t kWholeFileEnd = std::numeric_limits<std::uint64_t>::max();

  // Interleaved samples; frame 0 of them is source frame `start_frame`.
  std::vector<float> samples;
  // The requested range (what was asked, not what the file delivered).
  std::uint64_t start_frame = 0;
  std::uint64_t end_frame = kWholeFileEnd;
  std::uint16_t channels = 1;

  std::uint64_t frames() const { return channels == 0 ? 0 : samples.size() / channels; }

  // Decodes the file's best audio stream. With a range only frames
  // [start, end) are kept; with `allow_seek` a range starting beyond the first
  // two seconds makes the demuxer seek close to it first. The error is the
  // message of the failed step ("Input Open / ...", "No Stream", ...).
  static Result<AudioData> decode(const std::filesystem::path& path,
                                  std::optional<std::pair<std::uint64_t, std::uint64_t>> range, bool allow_seek);
};

}  // namespace rix::audio
