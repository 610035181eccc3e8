#include "rix/recording/sources/screen_capture/stats.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "rix/log/log.h"
#include "rix/rt/task.h"

namespace rix::recording::sources::screen_capture {

namespace {

constexpr std::string_view kTarget = "rix_recording::sources::screen_capture::macos";
constexpr double kDropRateThreshold = 5.0;
constexpr uint64_t kAudioWarningSpacingSecs = 5;

// Waits the interval; false when the token was cancelled first.
asio::awaitable<bool> wait_interval(rt::CancellationToken token, std::chrono::steady_clock::duration interval) {
  using namespace asio::experimental::awaitable_operators;
  if (token.is_cancelled()) co_return false;
  auto cancelled = token.cancelled();
  auto timer = rt::sleep(interval);
  auto race = std::move(cancelled) || std::move(timer);
  auto outcome = co_await std::move(race);
  co_return outcome.index() == 1 && !token.is_cancelled();
}

}  // namespace

std::string drop_rate_text(double percent) { return fmt::format("{:.1f}%", percent); }

void VideoStatsMonitor::check(uint32_t frames, uint64_t drops, const std::optional<HealthSender>& health) {
  const uint32_t f = frames > last_frames_ ? frames - last_frames_ : 0;
  const uint64_t d = drops > last_drops_ ? drops - last_drops_ : 0;
  if (frames > last_frames_) {
    const double rate = static_cast<double>(d) * 100.0 / (static_cast<double>(f) + static_cast<double>(d));
    const std::string text = drop_rate_text(rate);
    if (rate > kDropRateThreshold) {
      log::warn(
          kTarget, "Screen capture frame drop rate exceeds 5% threshold",
          {{"frames", f}, {"drops", d}, {"drop_rate_pct", text}, {"total_frames", frames}, {"total_drops", drops}});
      if (health) emit_health(*health, PipelineHealthEvent::HighFrameDropRate{"screen-video", rate});
    } else {
      log::debug(kTarget, "Screen capture stats",
                 {{"frames", f}, {"drops", d}, {"drop_rate_pct", text}, {"total_frames", frames}});
    }
  }
  last_frames_ = frames;
  last_drops_ = drops;
}

void SystemAudioStatsMonitor::check(uint64_t captured, uint64_t dropped, const timestamp::Instant& now) {
  if (dropped == 0) {
    if (captured != 0) log::debug(kTarget, "System audio frames captured", {{"captured", captured}});
    return;
  }
  const double total = static_cast<double>(captured) + static_cast<double>(dropped);
  const double pct = total == 0 ? 0 : static_cast<double>(dropped) * 100.0 / total;
  if (now.duration_since(last_warning_at_).secs() >= kAudioWarningSpacingSecs) {
    log::warn(kTarget, "System audio dropping frames due to full channel",
              {{"captured", captured}, {"dropped", dropped}, {"drop_pct", drop_rate_text(pct)}});
    last_warning_at_ = now;
  }
}

asio::awaitable<void> monitor_video_stats(std::shared_ptr<const VideoCaptureCounters> counters,
                                          rt::CancellationToken token, std::optional<HealthSender> health,
                                          std::chrono::steady_clock::duration interval) {
  VideoStatsMonitor monitor;
  for (;;) {
    auto waited = wait_interval(token, interval);
    if (!co_await std::move(waited)) co_return;
    monitor.check(counters->frames.load(std::memory_order_relaxed), counters->drops.load(std::memory_order_relaxed),
                  health);
  }
}

asio::awaitable<void> monitor_system_audio_stats(std::shared_ptr<const SystemAudioCounters> counters,
                                                 rt::CancellationToken token,
                                                 std::chrono::steady_clock::duration interval) {
  SystemAudioStatsMonitor monitor(timestamp::Instant::now());
  for (;;) {
    auto waited = wait_interval(token, interval);
    if (!co_await std::move(waited)) co_return;
    monitor.check(counters->captured.load(std::memory_order_relaxed), counters->dropped.load(std::memory_order_relaxed),
                  timestamp::Instant::now());
  }
}

}  // namespace rix::recording::sources::screen_capture
