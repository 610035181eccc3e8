#include "rix/recording/sources/audio_mixer/buffering_tracker.h"

#include "rix/log/log.h"
#include "rix/recording/sources/audio_mixer/log_target.h"

namespace rix::recording::sources::audio_mixer {

namespace {

uint64_t whole_millis(timestamp::Duration d) { return d.secs() * 1000 + d.subsec_nanos() / 1'000'000; }

}  // namespace

std::optional<std::pair<std::string, uint64_t>> MixerBufferingTracker::observe(
    const timestamp::Instant& now, std::optional<std::string_view> laggard, const std::optional<HealthSender>& health) {
  if (!laggard) {
    const bool was_waiting = wait_started_at_.has_value() && laggard_.has_value();
    if (was_waiting) {
      const uint64_t waited_ms = whole_millis(now.duration_since(*wait_started_at_));
      if (stalled_) {
        log::info(kLogTarget, "AudioMixer: laggard source caught up",
                  {{"source", *laggard_}, {"waited_ms", waited_ms}});
      } else {
        const bool recent_stall = last_stall_at_.has_value() && *last_stall_at_ <= now &&
                                  now.duration_since(*last_stall_at_) <= kBriefWaitQuiet;
        if (!recent_stall)
          log::debug(kLogTarget, "AudioMixer: brief source buffering below threshold",
                     {{"source", *laggard_}, {"waited_ms", waited_ms}});
      }
    }
    wait_started_at_.reset();
    laggard_.reset();
    stalled_ = false;
    forced_ = false;
    return std::nullopt;
  }

  if (!wait_started_at_) {
    wait_started_at_ = now;
    stalled_ = false;
    forced_ = false;
  }
  laggard_ = std::string(*laggard);
  const timestamp::Duration waited = now.duration_since(*wait_started_at_);
  const uint64_t waited_ms = whole_millis(waited);
  if (!stalled_ && waited >= kStallWindow) {
    stalled_ = true;
    ++total_stalls_;
    last_stall_at_ = now;
    log::warn(kLogTarget, "AudioMixer: laggard source exceeded max buffering window, stalling mixer",
              {{"source", *laggard_}, {"waited_ms", waited_ms}, {"total_stalls", total_stalls_}});
    if (health) emit_health(*health, PipelineHealthEvent::PipelineStalled{"mixer:" + *laggard_, waited_ms});
  }
  if (!forced_ && waited >= kForceCeiling) {
    forced_ = true;
    return std::pair{*laggard_, waited_ms};
  }
  return std::nullopt;
}

void MixerBufferingTracker::record_forced_ignore(std::string_view source) {
  ++total_ignored_;
  log::warn(kLogTarget, "AudioMixer: laggard source exceeded hard ceiling, forcibly inserting silence",
            {{"source", source}, {"total_ignored", total_ignored_}});
}

}  // namespace rix::recording::sources::audio_mixer
