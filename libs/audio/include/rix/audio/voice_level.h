#pragma once
// Loudness of voice audio and the levelling chain of voice enhancement.
//
// VoiceFilter runs an FFmpeg filter description over interleaved 32-bit float
// audio at 48 kHz (1 or 2 channels) and hands back the same format; `measure`
// reads the integrated loudness (EBU R128, LUFS) of a buffer after a filter;
// VoiceProfile holds the two gains that level one recording's voice.

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "rix/media_core/ffmpeg.h"

struct AVFilterGraph;
struct AVFilterContext;

namespace rix::audio {

using media_core::FfmpegError;
using media_core::FfmpegStatus;

inline constexpr int kVoiceSampleRate = 48000;

// The FFmpeg default channel layout mask for a channel count (0x4 for mono,
// 0x3 for stereo).
std::uint64_t default_layout_mask(std::uint16_t channels);

// A 32-bit float as filter arguments want it: the shortest decimal that reads
// back to the same value, never with an exponent, whole numbers without a
// decimal point ("-12", "0.17677669").
std::string filter_number(float value);

class VoiceFilter {
 public:
  // Builds "in" (abuffer) -> description -> aformat(flt, 48 kHz, same layout)
  // -> "out" (abuffersink), single-threaded. A filter missing from the FFmpeg
  // build gives AVERROR_FILTER_NOT_FOUND.
  static std::expected<VoiceFilter, FfmpegError> create(std::uint16_t channels, std::string_view description);

  VoiceFilter(VoiceFilter&& other) noexcept;
  VoiceFilter& operator=(VoiceFilter&& other) noexcept;
  VoiceFilter(const VoiceFilter&) = delete;
  VoiceFilter& operator=(const VoiceFilter&) = delete;
  ~VoiceFilter();

  std::uint16_t channels() const noexcept { return channels_; }
  // Presentation time of the next block, in samples at 48 kHz.
  std::int64_t next_pts() const noexcept { return next_pts_; }

  // Sends one block (a whole number of frames) into the graph; on error the
  // presentation time does not advance.
  FfmpegStatus push(std::span<const float> samples);
  // Pushes the block, then appends everything the graph yields to `output`
  // (which may be more or less than was pushed).
  FfmpegStatus process(std::span<const float> samples, std::deque<float>& output);

  // Receives every frame the sink holds, calling `on_frame` for each; ends on
  // try-again or end of stream. Used by measure, which reads frame metadata.
  FfmpegStatus drain(const std::function<void(const AVFrame&)>& on_frame);
  // Signals the end of the input; the graph then flushes what it holds.
  FfmpegStatus end_of_stream();

 private:
  VoiceFilter() = default;
  void release() noexcept;

  AVFilterGraph* graph_ = nullptr;
  AVFilterContext* source_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  std::uint16_t channels_ = 1;
  std::int64_t next_pts_ = 0;
  AVFrame* frame_ = nullptr;  // reused for every received frame
};

// The integrated loudness in LUFS of `samples` (interleaved, `channels` >= 1)
// after `filter` ("anull" for none); nullopt when the meter never reported a
// finite value (for example an empty or silent buffer).
std::expected<std::optional<float>, FfmpegError> measure(std::span<const float> samples, std::uint16_t channels,
                                                         std::string_view filter);

struct SampleSourceView;

struct VoiceProfile {
  float gain_db = 0.0F;  // before the compressor, -12..24 as estimated
  float trim_db = 0.0F;  // after the compressor, -6..6 as estimated

  // The compressor of the chain; its threshold depends on the channel count.
  static std::string compressor(std::uint16_t channels);
  // The levelling chain: gain, compressor, trim, and a -1.5 dBFS limiter run
  // four times oversampled.
  std::string filter(std::uint16_t channels) const;
  // The profile that brings a source's cleaned voice to -16 LUFS; estimated
  // from up to eight half-second blocks of its first 16 s, enhanced. 0 dB and
  // 0 dB when no estimate can be made. Defined with the voice enhancer.
  static VoiceProfile analyze(const SampleSourceView& source);

  friend bool operator==(const VoiceProfile&, const VoiceProfile&) = default;
};

}  // namespace rix::audio
