#include "rix/audio/transcription_timing.h"

#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

#include "rix/base/saturate.h"

namespace rix::audio {

namespace {
constexpr double kTwoTo64 = 18446744073709551616.0;
constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr const char* kTooLarge = "Transcription audio is too large";

}  // namespace

Status append_transcription_audio(std::vector<float>& output, const TranscriptionAudio& input,
                                  std::uint32_t sample_rate) {
  if (sample_rate == 0) return fail("Audio sample rate must be positive");
  const double duration = input.display_duration_secs;
  if (!std::isfinite(duration) || duration < 0) return fail("Display duration must be finite and non-negative");
  const double rate = static_cast<double>(sample_rate);
  const double exact_frames = duration * rate;
  if (!std::isfinite(exact_frames) || exact_frames > kTwoTo64) return fail("Display duration is too large");
  const std::uint64_t frames = saturate_to_u64(std::round(exact_frames));

  for (const auto& source : input.sources) {
    if (source.channels == 0) return fail("Audio source must have at least one channel");
    if (source.samples.size() % source.channels != 0) return fail("Audio source samples are not channel aligned");
    if (!std::isfinite(source.start_offset_secs)) return fail("Audio source offset must be finite");
    const double shift = source.start_offset_secs * rate;
    if (!std::isfinite(shift) || std::abs(shift) > kTwoTo63) return fail("Audio source offset is too large");
  }

  if (frames > output.max_size() - output.size() || frames > std::numeric_limits<std::size_t>::max())
    return fail(kTooLarge);
  const auto n = static_cast<std::size_t>(frames);
  std::vector<float> sums;
  std::vector<std::uint32_t> counts;
  try {
    output.reserve(output.size() + n);
    sums.assign(n, 0.0F);
    counts.assign(n, 0);
  } catch (const std::bad_alloc&) {
    return fail(kTooLarge);
  } catch (const std::length_error&) {
    return fail(kTooLarge);
  }

  for (const auto& source : input.sources) {
    const std::int64_t shift = saturate_to_i64(std::round(source.start_offset_secs * rate));
    const std::uint64_t source_frames = source.samples.size() / source.channels;
    const float divisor = static_cast<float>(source.channels);
    // Only source frames landing in [0, frames) contribute: i - shift in range.
    const __int128 first = std::max<__int128>(0, static_cast<__int128>(shift));
    const __int128 last = std::min<__int128>(source_frames, static_cast<__int128>(shift) + n);
    for (__int128 i = first; i < last; ++i) {
      const auto frame = static_cast<std::size_t>(i);
      float sum = -0.0F;
      for (std::uint64_t c = 0; c < source.channels; ++c) sum += source.samples[frame * source.channels + c];
      const auto target = static_cast<std::size_t>(i - shift);
      sums[target] += sum / divisor;
      counts[target] += 1;
    }
  }

  for (std::size_t j = 0; j < n; ++j) output.push_back(counts[j] > 0 ? sums[j] / static_cast<float>(counts[j]) : 0.0F);
  return {};
}

}  // namespace rix::audio
