#pragma once
// Lining up the first audio sample of a pipeline with its first video frame.
//
// "mux-video" publishes the first video frame's time (nanoseconds from the
// pipeline's start) once; the audio task reads it on its first admitted
// frame, waiting at most 500 ms, and cuts away the audio captured before the
// video start or moves its timeline forward when the audio began later.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <variant>

#include <asio/awaitable.hpp>

#include "rix/recording/output_pipeline/core/audio_timing.h"
#include "rix/recording/output_pipeline/core/captured_audio.h"
#include "rix/timestamp/timestamp.h"

namespace rix::recording {

class EncoderPairGate {
 public:
  static constexpr auto kWaitLimit = std::chrono::milliseconds(500);
  static constexpr std::uint64_t kAlignmentLimitNs = 500'000'000;

  // Stores the value before the flag; a second publication changes nothing.
  void publish(std::uint64_t video_start_ns);
  bool published() const { return published_.load(std::memory_order_acquire); }
  // The published value, or nothing yet.
  std::optional<std::uint64_t> video_start_ns() const;
  // Waits up to `limit` for the publication without blocking a worker.
  static asio::awaitable<std::optional<std::uint64_t>> wait(std::shared_ptr<EncoderPairGate> gate,
                                                            std::chrono::milliseconds limit = kWaitLimit);

 private:
  std::atomic<std::uint64_t> video_start_ns_{0};
  std::atomic<bool> published_{false};
  std::atomic<bool> publishing_{false};
};

// The first video frame's position: its capture time from `start`, in
// nanoseconds, 0 when earlier or not finite, saturating.
std::uint64_t video_start_ns_of(const timestamp::Timestamp& captured, const timestamp::Timestamps& start);

struct VideoStartUnchanged {};
struct VideoStartTrimmed {
  CapturedAudioFrame frame;
};
struct VideoStartFullyConsumed {};
using VideoStartGateOutcome = std::variant<VideoStartUnchanged, VideoStartTrimmed, VideoStartFullyConsumed>;

// The alignment itself, given the published video start.
VideoStartGateOutcome align_to_video_start(std::uint64_t video_start_ns, const CapturedAudioFrame& frame,
                                           const timestamp::Timestamps& start, AudioTimestampGenerator& generator,
                                           std::uint32_t sample_rate);

// Waits (at most 500 ms) for the video start, then aligns. A time-out logs
// a warning and leaves the frame as it is.
asio::awaitable<VideoStartGateOutcome> apply_video_start_gate(std::shared_ptr<EncoderPairGate> gate,
                                                              const CapturedAudioFrame& frame,
                                                              timestamp::Timestamps start,
                                                              AudioTimestampGenerator& generator,
                                                              std::uint32_t sample_rate);

}  // namespace rix::recording
