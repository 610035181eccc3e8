#include "rix/recording/output_pipeline/macos/encoder_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "rix/log/capture.h"

namespace rix::recording {
namespace {

using timestamp::Duration;
using timestamp::Instant;

TEST(FatalErrorSlot, FirstMessageStays) {
  log::ScopedCapture logs;
  auto slot = make_fatal_error_slot();
  EXPECT_EQ(fatal_error_message(slot), std::nullopt);
  set_fatal_error(slot, "encoder failed");
  set_fatal_error(slot, "second");
  EXPECT_EQ(fatal_error_message(slot), "encoder failed");
  EXPECT_EQ(logs->count("encoder failed"), 1u);
  EXPECT_EQ(logs->count("second"), 0u);
}

struct Window {
  int frames, drops;
};

TEST(FrameDropTracker, WindowsOfFiveSeconds) {
  log::ScopedCapture logs;
  auto [tx, rx] = health_channel();
  const Instant t0{1000, 0};
  FrameDropTracker tracker(tx, "muxer:macos-mp4", t0);
  auto window = [&](Window w, Instant end) {
    for (int i = 0; i < w.frames; ++i) tracker.record_frame_at(t0);
    for (int i = 0; i < w.drops - 1; ++i) tracker.record_drop_at(t0);
    if (w.drops > 0) {
      tracker.record_drop_at(end);
    } else {
      tracker.record_frame_at(end);
    }
  };
  window({10, 1}, t0 + Duration::from_secs(5));
  auto e = logs->find("MP4 muxer frame drop rate exceeds 5% threshold");
  ASSERT_TRUE(e);
  EXPECT_EQ(std::get<std::string>(*e->field("drop_rate_pct")), "9.1%");
  ASSERT_EQ(rx.size(), 1u);
  auto ev = rx.try_recv();
  EXPECT_EQ(ev->as<PipelineHealthEvent::HighFrameDropRate>()->source, "muxer:macos-mp4");
  EXPECT_NEAR(ev->as<PipelineHealthEvent::HighFrameDropRate>()->drop_rate_pct, 9.0909, 1e-3);
  // A second high window warns again but raises nothing.
  window({10, 1}, t0 + Duration::from_secs(10));
  EXPECT_EQ(logs->count("MP4 muxer frame drop rate exceeds 5% threshold"), 2u);
  EXPECT_EQ(rx.size(), 0u);
  // Exactly 5 %: debug statistics only.
  window({19, 1}, t0 + Duration::from_secs(15));
  EXPECT_EQ(logs->count("MP4 muxer frame stats"), 1u);
  // No drops: nothing.
  window({30, 0}, t0 + Duration::from_secs(20));
  EXPECT_EQ(logs->count("MP4 muxer frame stats"), 1u);
  EXPECT_EQ(logs->count("MP4 muxer frame drop rate exceeds 5% threshold"), 2u);
}

TEST(FrameDropTracker, WithoutASenderTheEventIsLostForGood) {
  const Instant t0{1000, 0};
  FrameDropTracker tracker(std::nullopt, "muxer:macos-mp4-camera", t0);
  tracker.record_drop_at(t0 + Duration::from_secs(5));
  EXPECT_TRUE(tracker.event_raised());
  auto [tx, rx] = health_channel();
  tracker.set_health_sender(tx);
  tracker.record_drop_at(t0 + Duration::from_secs(10));
  EXPECT_EQ(rx.size(), 0u);
}

TEST(ChannelPressureTracker, WarnsAboveEightyPercentEveryFiveSeconds) {
  log::ScopedCapture logs;
  const Instant t0{1000, 0};
  auto [tracker, depth] = ChannelPressureTracker::create_at(60, t0);
  const Instant later = t0 + Duration::from_secs(5);
  for (int i = 0; i < 48; ++i) tracker.record_send_at(later);
  EXPECT_EQ(logs->count("Encoder channel pressure high (>80%)"), 0u);
  tracker.record_send_at(later);
  auto e = logs->find("Encoder channel pressure high (>80%)");
  ASSERT_TRUE(e);
  EXPECT_EQ(std::get<std::string>(*e->field("fill_pct")), "82%");
  tracker.record_send_at(later + Duration::from_secs(4));
  EXPECT_EQ(logs->count("Encoder channel pressure high (>80%)"), 1u);
  tracker.record_send_at(later + Duration::from_secs(5));
  EXPECT_EQ(logs->count("Encoder channel pressure high (>80%)"), 2u);
  for (int i = 0; i < 100; ++i) take_one(depth);
  EXPECT_EQ(depth->load(), 0u);
}

TEST(Mp4MuxerBufferSize, FromTheEnvironment) {
  struct Case {
    const char* value;
    std::size_t instant, studio;
  };
  const Case cases[] = {{nullptr, 240, 60}, {"+90", 90, 90}, {"0", 1, 1},      {"", 240, 60},
                        {"+", 240, 60},     {"-5", 240, 60}, {"12a", 240, 60}, {"99999999999999999999", 240, 60}};
  for (const auto& c : cases) {
    if (c.value) {
      ::setenv("RIX_MP4_MUXER_BUFFER_SIZE", c.value, 1);
    } else {
      ::unsetenv("RIX_MP4_MUXER_BUFFER_SIZE");
    }
    EXPECT_EQ(get_mp4_muxer_buffer_size(true), c.instant) << (c.value ? c.value : "unset");
    EXPECT_EQ(get_mp4_muxer_buffer_size(false), c.studio) << (c.value ? c.value : "unset");
  }
  ::unsetenv("RIX_MP4_MUXER_BUFFER_SIZE");
}

}  // namespace
}  // namespace rix::recording
