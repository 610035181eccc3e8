#pragma once
// Watches the mixer's waits for a source that holds the mix back: a wait that
// lasts the buffering window is a stall (logged and reported once), one that
// reaches the hard ceiling names the source to reset (once per wait).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "rix/recording/output_pipeline/core/health.h"
#include "rix/timestamp/clocks.h"

namespace rix::recording::sources::audio_mixer {

// A wait this long is a stall.
inline constexpr timestamp::Duration kStallWindow = timestamp::Duration::from_millis(960);
// A wait this long resets the laggard.
inline constexpr timestamp::Duration kForceCeiling = timestamp::Duration::from_millis(1920);
// A brief wait is logged only when no stall happened within this span.
inline constexpr timestamp::Duration kBriefWaitQuiet = timestamp::Duration::from_secs(5);

class MixerBufferingTracker {
 public:
  // One tick's finding: the laggard (or none). Returns the source to reset and
  // the milliseconds waited, once per wait, when the wait reaches the ceiling.
  std::optional<std::pair<std::string, uint64_t>> observe(const timestamp::Instant& now,
                                                          std::optional<std::string_view> laggard,
                                                          const std::optional<HealthSender>& health);
  // Counts and logs a reset forced by the ceiling.
  void record_forced_ignore(std::string_view source);

  std::optional<timestamp::Instant> wait_started_at() const { return wait_started_at_; }
  std::optional<timestamp::Instant> last_stall_at() const { return last_stall_at_; }
  uint64_t total_stalls() const { return total_stalls_; }
  uint64_t total_ignored() const { return total_ignored_; }
  const std::optional<std::string>& laggard() const { return laggard_; }
  bool stalled() const { return stalled_; }
  bool forced() const { return forced_; }

 private:
  std::optional<timestamp::Instant> wait_started_at_;
  std::optional<timestamp::Instant> last_stall_at_;
  uint64_t total_stalls_ = 0;
  uint64_t total_ignored_ = 0;
  std::optional<std::string> laggard_;
  bool stalled_ = false;
  bool forced_ = false;
};

}  // namespace rix::recording::sources::audio_mixer
