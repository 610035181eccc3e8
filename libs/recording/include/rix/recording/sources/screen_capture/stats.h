#pragma once
// How well a screen capture gets its frames and system audio through: the
// capture callbacks only count (frames passed on and dropped, audio buffers
// passed on and dropped on a full channel); two monitors read the counters
// every 5 seconds, log what they see and, for video, report an interval in
// which more than 5% of the frames were dropped as a health event.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "rix/recording/output_pipeline/core/health.h"
#include "rix/rt/cancellation.h"
#include "rix/timestamp/clocks.h"

namespace rix::recording::sources::screen_capture {

inline constexpr std::chrono::seconds kStatsInterval{5};

// Counted by the capture callbacks; only ever increased.
struct VideoCaptureCounters {
  std::atomic<uint32_t> frames{0};  // frames passed on
  std::atomic<uint64_t> drops{0};   // frames dropped
};
struct SystemAudioCounters {
  std::atomic<uint64_t> captured{0};  // buffers passed on
  std::atomic<uint64_t> dropped{0};   // buffers dropped on a full channel
};

// A percentage with one decimal and a percent sign ("6.0%").
std::string drop_rate_text(double percent);

class VideoStatsMonitor {
 public:
  // One check with the counters' current totals.
  void check(uint32_t frames, uint64_t drops, const std::optional<HealthSender>& health);

  uint32_t last_frames() const { return last_frames_; }
  uint64_t last_drops() const { return last_drops_; }

 private:
  uint32_t last_frames_ = 0;
  uint64_t last_drops_ = 0;
};

class SystemAudioStatsMonitor {
 public:
  explicit SystemAudioStatsMonitor(timestamp::Instant started) : last_warning_at_(started) {}
  // One check with the totals; the warning comes at most once per 5 s.
  void check(uint64_t captured, uint64_t dropped, const timestamp::Instant& now);

 private:
  timestamp::Instant last_warning_at_;
};

// The monitors as tasks: check every `interval` until the capture's token is
// cancelled (also in the middle of a wait).
asio::awaitable<void> monitor_video_stats(std::shared_ptr<const VideoCaptureCounters> counters,
                                          rt::CancellationToken token, std::optional<HealthSender> health,
                                          std::chrono::steady_clock::duration interval = kStatsInterval);
asio::awaitable<void> monitor_system_audio_stats(std::shared_ptr<const SystemAudioCounters> counters,
                                                 rt::CancellationToken token,
                                                 std::chrono::steady_clock::duration interval = kStatsInterval);

}  // namespace rix::recording::sources::screen_capture
