#pragma once
// The mixer's FFmpeg filter graph: one "abuffer" and one "aresample" (to
// 48 kHz stereo float) per input, all into "amix", then "aformat" and the
// sink. Also the input descriptions the graph is built from: FFmpeg's name of
// a sample format and the channel-layout mask for a channel count.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "rix/base/error.h"
#include "rix/media_info/audio_info.h"

struct AVFilterGraph;
struct AVFilterContext;

namespace rix::recording::sources::audio_mixer {

// The mixer's output: 48,000 Hz stereo packed float.
inline constexpr uint32_t kOutputRate = 48'000;
inline constexpr uint64_t kOutputLayoutMask = 0x3;

// The layout mask for a channel count: 0/1 mono, 2 stereo, 3 → 3.0, 4 quad,
// 5 → 5.0 (side), 6 → 5.1 (side), 7 → 6.1, 8 and more → 7.1.
uint64_t channel_layout_mask(std::size_t channels);

// An error with the text `what` caused by FFmpeg's error `code`.
Error ffmpeg_failure(std::string what, int code);

// The "abuffer" arguments of an input. Fails (InvalidInput) for an input that
// cannot be described: no sample format, a zero sample rate or time base.
Result<std::string> abuffer_args(const media_info::AudioInfo& info);

class MixerGraph {
 public:
  // Builds and configures the graph for the inputs, in order. Logs the
  // arguments of every input at debug level.
  static Result<MixerGraph> build(std::span<const media_info::AudioInfo> inputs);

  MixerGraph(MixerGraph&&) noexcept;
  MixerGraph& operator=(MixerGraph&&) noexcept;
  ~MixerGraph();

  std::size_t inputs() const { return sources_.size(); }
  // Hands a frame to input i; the frame's references move into the graph.
  // Fails with FFmpeg's error code (negative).
  int add_frame(std::size_t input, AVFrame* frame);
  // Pulls one mixed frame into `out`: 0, AVERROR(EAGAIN), AVERROR_EOF or
  // another FFmpeg error.
  int pull(AVFrame* out);

 private:
  MixerGraph() = default;
  AVFilterGraph* graph_ = nullptr;
  std::vector<AVFilterContext*> sources_;
  std::vector<AVFilterContext*> resamplers_;
  AVFilterContext* amix_ = nullptr;
  AVFilterContext* aformat_ = nullptr;
  AVFilterContext* sink_ = nullptr;
};

}  // namespace rix::recording::sources::audio_mixer
