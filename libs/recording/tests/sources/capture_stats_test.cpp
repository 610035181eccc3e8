#include "rix/recording/sources/screen_capture/stats.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "rix/log/capture.h"
#include "rix/rt/runtime.h"

namespace {

using namespace std::chrono_literals;
using namespace rix::recording::sources::screen_capture;
using rix::recording::PipelineHealthEvent;
using rix::timestamp::Duration;
using rix::timestamp::Instant;

constexpr std::string_view kWarn = "Screen capture frame drop rate exceeds 5% threshold";
constexpr std::string_view kStats = "Screen capture stats";

TEST(ScreenCaptureStats, VideoIntervalsAboveFivePercentWarnAndReport) {
  // Totals at successive checks → what that check logs and reports.
  struct Check {
    uint32_t frames;
    uint64_t drops;
    std::string_view logged;  // message, or empty
    std::optional<double> event;
    std::string_view pct;
  };
  const Check checks[] = {
      {95, 5, kStats, std::nullopt, "5.0%"},    // exactly 5%: debug only
      {189, 11, kWarn, 6.0, "6.0%"},            // 6 of 100
      {283, 17, kWarn, 6.0, "6.0%"},            // again: no hold-off
      {283, 40, "", std::nullopt, ""},          // no new frames: silent, baselines move on
      {383, 40, kStats, std::nullopt, "0.0%"},  // the drops above are not counted again
      {390, 43, kWarn, 30.0, "30.0%"},
  };
  auto [tx, rx] = rix::recording::health_channel();
  const std::optional<rix::recording::HealthSender> health(tx);
  VideoStatsMonitor monitor;
  for (const auto& c : checks) {
    rix::log::ScopedCapture capture;
    monitor.check(c.frames, c.drops, health);
    const auto events = capture->events();
    if (c.logged.empty()) {
      EXPECT_TRUE(events.empty()) << c.frames;
    } else {
      ASSERT_EQ(events.size(), 1u) << c.frames;
      EXPECT_EQ(events[0].message, c.logged);
      EXPECT_EQ(events[0].target, "rix_recording::sources::screen_capture::macos");
      EXPECT_EQ(std::get<std::string>(*events[0].field("drop_rate_pct")), c.pct);
    }
    auto e = rx.try_recv();
    if (c.event) {
      ASSERT_TRUE(e.has_value()) << c.frames;
      const auto* drop = e->as<PipelineHealthEvent::HighFrameDropRate>();
      ASSERT_NE(drop, nullptr);
      EXPECT_EQ(drop->source, "screen-video");
      EXPECT_DOUBLE_EQ(drop->drop_rate_pct, *c.event);
    } else {
      EXPECT_FALSE(e.has_value()) << c.frames;
    }
    EXPECT_EQ(monitor.last_frames(), c.frames);
    EXPECT_EQ(monitor.last_drops(), c.drops);
  }
}

TEST(ScreenCaptureStats, SystemAudioWarnsAtMostEveryFiveSeconds) {
  const Instant t0 = Instant::now();
  SystemAudioStatsMonitor monitor(t0);
  struct Check {
    uint64_t at_ms, captured, dropped;
    std::string_view logged;
    std::string_view pct;
  };
  const Check checks[] = {
      {5000, 0, 0, "", ""},  // no system audio at all
      {10000, 100, 0, "System audio frames captured", ""},
      {15000, 199, 1, "System audio dropping frames due to full channel", "0.5%"},
      {19999, 299, 1, "", ""},  // under 5 s since the last warning
      {20000, 399, 1, "System audio dropping frames due to full channel", "0.2%"},
      {25000, 499, 1, "System audio dropping frames due to full channel", "0.2%"},
  };
  for (const auto& c : checks) {
    rix::log::ScopedCapture capture;
    monitor.check(c.captured, c.dropped, t0 + Duration::from_millis(c.at_ms));
    const auto events = capture->events();
    if (c.logged.empty()) {
      EXPECT_TRUE(events.empty()) << c.at_ms;
      continue;
    }
    ASSERT_EQ(events.size(), 1u) << c.at_ms;
    EXPECT_EQ(events[0].message, c.logged);
    if (!c.pct.empty()) {
      EXPECT_EQ(std::get<std::string>(*events[0].field("drop_pct")), c.pct);
    }
  }
}

TEST(ScreenCaptureStats, MonitorsCheckEachIntervalAndEndOnCancellation) {
  rix::log::ScopedCapture capture;
  rix::rt::Runtime runtime;
  auto video = std::make_shared<VideoCaptureCounters>();
  auto audio = std::make_shared<SystemAudioCounters>();
  rix::rt::CancellationToken token;
  auto [tx, rx] = rix::recording::health_channel();
  auto v = runtime.handle().spawn(monitor_video_stats(video, token, tx, 20ms));
  auto a = runtime.handle().spawn(monitor_system_audio_stats(audio, token, 20ms));
  // The capture callbacks count from their own thread.
  std::thread callbacks([&] {
    for (int i = 0; i < 50; ++i) {
      video->frames.fetch_add(1);
      if (i % 2 == 0) video->drops.fetch_add(1);
      audio->captured.fetch_add(1);
      std::this_thread::sleep_for(2ms);
    }
  });
  callbacks.join();
  std::this_thread::sleep_for(60ms);
  EXPECT_GE(capture->count(kWarn), 1u);
  EXPECT_GE(capture->count("System audio frames captured"), 1u);
  EXPECT_TRUE(rx.try_recv().has_value());
  token.cancel();
  EXPECT_TRUE(v.join_blocking_for(1s).has_value());
  EXPECT_TRUE(a.join_blocking_for(1s).has_value());

  // A wait of the full 5 s is cut short too.
  rix::rt::CancellationToken later;
  auto slow = runtime.handle().spawn(monitor_system_audio_stats(audio, later));
  std::this_thread::sleep_for(20ms);
  const auto cancelled_at = std::chrono::steady_clock::now();
  later.cancel();
  EXPECT_TRUE(slow.join_blocking_for(1s).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 1s);
}

}  // namespace
