#include "rix/recording/output_pipeline/core/video_timestamps.h"

#include <gtest/gtest.h>

#include "rix/log/capture.h"

namespace rix::recording {
namespace {

using timestamp::Duration;
using timestamp::Instant;
using timestamp::Timestamps;

Duration secs(double s) { return Duration::from_nanos(static_cast<std::uint64_t>(std::llround(s * 1e9))); }
double as_secs(std::optional<Duration> d) { return d ? d->as_secs_f64() : -1.0; }

class VideoTimestamps : public ::testing::Test {
 protected:
  // A capture stamp `s` seconds from the pipeline start (negative: before it).
  Instant capture(double s) { return s >= 0 ? start_.instant + secs(s) : start_.instant - secs(-s); }
  std::optional<Duration> process(double capture_s, double wall_s, double now_s) {
    return tracker_.process_timestamp_at(capture(capture_s), start_, secs(wall_s), base_ + secs(now_s));
  }
  log::ScopedCapture logs_;
  Timestamps start_ = Timestamps::now();
  Instant base_ = start_.instant;
  TimestampAnomalyTracker tracker_;
};

TEST_F(VideoTimestamps, FirstFrameSetsTheBaseline) {
  EXPECT_EQ(process(0.8, 0.8, 0.8), Duration::zero());
  EXPECT_NEAR(as_secs(process(2.3, 2.3, 2.3)), 1.5, 1e-9);
}

TEST_F(VideoTimestamps, BackwardStepsUseTheLastValid) {
  process(0.0, 0, 0);
  process(0.5, 0.5, 0.5);
  EXPECT_NEAR(as_secs(process(-0.4, 0.6, 0.6)), 0.5, 1e-9);
  EXPECT_EQ(logs_->count("Minor backward timestamp detected, using last valid"), 1u);
  // A second minor step inside the same burst: no further debug event.
  EXPECT_NEAR(as_secs(process(-0.3, 0.6, 0.6)), 0.5, 1e-9);
  EXPECT_EQ(logs_->count("Minor backward timestamp detected, using last valid"), 1u);
  // A large step adds to the compensation and ends the burst.
  EXPECT_NEAR(as_secs(process(-1.2, 0.7, 0.7)), 0.5, 1e-9);
  EXPECT_NEAR(tracker_.accumulated_compensation_secs(), 1.2, 1e-9);
  EXPECT_TRUE(tracker_.take_resync_pending());
  EXPECT_FALSE(tracker_.take_resync_pending());
  EXPECT_EQ(tracker_.consecutive_backward(), 0u);
}

TEST_F(VideoTimestamps, SixtiethBackwardInARowIsSkipped) {
  process(0.0, 0, 0);
  process(0.1, 0.1, 0.1);
  for (int i = 0; i < 59; ++i) EXPECT_NEAR(as_secs(process(-0.2, 0.2, 0.2)), 0.1, 1e-9) << i;
  EXPECT_EQ(process(-0.2, 0.2, 0.2), std::nullopt);
  EXPECT_EQ(process(-0.2, 0.2, 0.2), std::nullopt);
  EXPECT_EQ(logs_->count("Timestamp anomaly threshold exceeded - too many consecutive backward timestamps"), 2u);
  EXPECT_NEAR(as_secs(process(0.3, 0.3, 0.3)), 0.3, 1e-9);
  auto e = logs_->find("Timestamp anomaly burst resolved - valid timestamps resumed");
  ASSERT_TRUE(e);
  EXPECT_EQ(std::get<std::uint64_t>(*e->field("burst_length")), 61u);
}

TEST_F(VideoTimestamps, ForwardJumps) {
  struct Case {
    double jump, wall_gap, wall_elapsed;
    double want;  // relative to the last valid 1.0 s
    const char* log;
  };
  const Case cases[] = {
      {2.0, 0.0, 1.0, 3.0, nullptr},
      {2.5, 1.3, 1.0, 3.5, "Wall-clock-confirmed forward jump (gap in frame delivery), accepting new baseline"},
      {2.5, 0.2, 2.5, 1.033, "Spurious forward timestamp jump (source clock glitch), resyncing timeline"},
  };
  for (const auto& c : cases) {
    TimestampAnomalyTracker tracker;
    log::ScopedCapture logs;
    tracker.process_timestamp_at(capture(0), start_, secs(0), base_);
    tracker.process_timestamp_at(capture(1.0), start_, secs(1.0), base_ + secs(1.0));
    auto got = tracker.process_timestamp_at(capture(1.0 + c.jump), start_, secs(c.wall_elapsed),
                                            base_ + secs(1.0 + c.wall_gap));
    EXPECT_NEAR(as_secs(got), c.want, 1e-6) << c.jump << " " << c.wall_gap;
    if (c.log) {
      EXPECT_EQ(logs->count(c.log), 1u) << c.log;
    }
  }
}

TEST_F(VideoTimestamps, SpuriousJumpShiftsLaterFrames) {
  process(0, 0, 0);
  process(1.0, 1.0, 1.0);
  EXPECT_NEAR(as_secs(process(3.5, 1.2, 1.2)), 1.033, 1e-6);
  // The next frame continues from the resynced point.
  EXPECT_NEAR(as_secs(process(3.533, 1.233, 1.233)), 1.066, 1e-6);
}

TEST(VideoTimestampAnchorTest, WarmupCapsAndAnchorClamps) {
  log::ScopedCapture logs;
  VideoTimestampAnchor anchor;
  EXPECT_NEAR(calculate_video_timestamp(anchor, secs(1.0), secs(0.5)).as_secs_f64(), 0.6, 1e-9);
  EXPECT_EQ(anchor.capped_frames, 1u);
  EXPECT_FALSE(anchor.anchored);

  VideoTimestampAnchor a2;
  EXPECT_NEAR(calculate_video_timestamp(a2, secs(3.0), secs(2.0)).as_secs_f64(), 2.1, 1e-9);
  EXPECT_TRUE(a2.anchored);
  EXPECT_NEAR(calculate_video_timestamp(a2, secs(3.0), secs(4.0)).as_secs_f64(), 4.1, 1e-9);
  EXPECT_NEAR(calculate_video_timestamp(a2, secs(9.0), secs(5.0)).as_secs_f64(), 5.1, 1e-9);
  EXPECT_EQ(logs->count("Video timestamp exceeded wall-clock bound, clamping"), 1u);
  EXPECT_EQ(a2.capped_frames, 3u);
}

TEST(VideoTimestampAnchorTest, AfterTheAnchorTimeFollowsTheWallClock) {
  VideoTimestampAnchor anchor;
  calculate_video_timestamp(anchor, secs(2.0), secs(2.05));
  // The corrected time no longer matters; the wall clock does.
  EXPECT_NEAR(calculate_video_timestamp(anchor, secs(100.0), secs(3.05)).as_secs_f64(), 3.0, 1e-9);
  EXPECT_NEAR(calculate_video_timestamp(anchor, secs(0.0), secs(3.10)).as_secs_f64(), 3.05, 1e-9);
}

TEST(VideoTimestampGuard, RepeatedAndBackwardStampsStillIncrease) {
  // Frames bunched after a stall, and a warm-up step back, collapse onto or
  // before the previous stamp; what the muxer sees keeps increasing.
  std::optional<Duration> last;
  const double stamps[] = {0.0, 0.033, 0.033, 0.033, 0.02, 0.1};
  for (double s : stamps) {
    const auto next = next_increasing_video_timestamp(last, secs(s));
    if (last) {
      EXPECT_GT(next, *last);
    }
    last = next;
  }
  EXPECT_EQ(*last, secs(0.1));
}

TEST(StaticVideoTail, RepeatsOnlyWhenTheEndIsFarEnough) {
  EXPECT_NEAR(as_secs(static_video_tail_timestamp(secs(10), secs(12), secs(0.033))), 11.967, 1e-9);
  EXPECT_EQ(static_video_tail_timestamp(secs(10), secs(10.05), secs(0.033)), std::nullopt);
  EXPECT_EQ(static_video_tail_timestamp(Duration::max(), Duration::max(), secs(0.033)), std::nullopt);
}

TEST(FrameInterval, UsesNumeratorAndDenominator) {
  EXPECT_EQ(frame_interval(30000, 1001).saturating_nanos(), 33'366'666u);
  EXPECT_EQ(frame_interval(60, 1).saturating_nanos(), 16'666'666u);
  EXPECT_EQ(frame_interval(0, 1), Duration::from_nanos(33'333'333));
}

}  // namespace
}  // namespace rix::recording
