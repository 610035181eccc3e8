#include "rix/recording/output_pipeline/core/pause.h"

#include <gtest/gtest.h>

#include "rix/log/capture.h"
#include "rix/test_support/result.h"

namespace rix::recording {
namespace {

using timestamp::Duration;
using timestamp::Instant;

Duration secs(double s) { return Duration::from_nanos(static_cast<std::uint64_t>(s * 1e9)); }
Instant at(double s) { return Instant{} + secs(s); }

Duration adjusted(const SharedPauseState& p, double s) {
  auto r = p.adjust(secs(s));
  EXPECT_TRUE(r.has_value());
  EXPECT_TRUE(r->has_value());
  return r->value_or(Duration::max());
}

TEST(SharedPauseState, NoPauseLeavesTimestampsUnchanged) {
  auto flag = make_pause_flag();
  SharedPauseState state(flag);
  SharedWallClockPause wall(flag);
  for (double s : {0.0, 0.033, 10.0}) EXPECT_EQ(adjusted(state, s), secs(s));
  const auto c = wall.check_at(at(5));
  EXPECT_FALSE(c.paused);
  EXPECT_EQ(c.total_pause, Duration::zero());
}

TEST(SharedPauseState, TwoPausesMeasuredOnFrameTimes) {
  auto flag = make_pause_flag();
  SharedPauseState state(flag);
  EXPECT_EQ(adjusted(state, 1.0), secs(1.0));
  // Pause 1: first dropped frame at 2 s, resume at 4 s -> 2 s.
  flag->store(true);
  for (double s : {2.0, 3.0}) {
    ASSERT_OK_AND_ASSIGN(auto dropped, state.adjust(secs(s)));
    EXPECT_FALSE(dropped);
  }
  flag->store(false);
  EXPECT_EQ(adjusted(state, 4.0), secs(2.0));
  // Pause 2: 5 s to 8 s -> 3 s.
  flag->store(true);
  ASSERT_OK(state.adjust(secs(5.0)));
  flag->store(false);
  EXPECT_EQ(adjusted(state, 8.0), secs(3.0));
  EXPECT_EQ(adjusted(state, 20.0), secs(15.0));
}

TEST(SharedPauseState, ResumeAtThePauseStartIsAZeroPauseWithoutWarning) {
  log::ScopedCapture logs;
  auto flag = make_pause_flag();
  SharedPauseState state(flag);
  flag->store(true);
  ASSERT_OK(state.adjust(secs(3.0)));
  flag->store(false);
  EXPECT_EQ(adjusted(state, 3.0), secs(3.0));
  EXPECT_EQ(
      logs->count(
          "Timestamp anomaly: frame timestamp went backward during unpause (clock skew?), treating as zero delta"),
      0u);
}

TEST(SharedPauseState, BackwardResumeAndUnderflowAreRepaired) {
  log::ScopedCapture logs;
  auto flag = make_pause_flag();
  SharedPauseState state(flag);
  flag->store(true);
  ASSERT_OK(state.adjust(secs(5.0)));
  flag->store(false);
  // Resumed at a frame earlier than the pause start: zero pause, warning.
  EXPECT_EQ(adjusted(state, 4.0), secs(4.0));
  EXPECT_EQ(
      logs->count(
          "Timestamp anomaly: frame timestamp went backward during unpause (clock skew?), treating as zero delta"),
      1u);
  // A real 2 s pause, then a frame stamped below the offset: zero.
  flag->store(true);
  ASSERT_OK(state.adjust(secs(6.0)));
  flag->store(false);
  EXPECT_EQ(adjusted(state, 8.0), secs(6.0));
  EXPECT_EQ(adjusted(state, 1.0), Duration::zero());
  EXPECT_EQ(logs->count("Timestamp anomaly: adjusted timestamp underflow (clock skew?), using zero"), 1u);
}

TEST(SharedWallClockPause, PauseInProgressIsNotCountedUntilResume) {
  auto flag = make_pause_flag();
  SharedWallClockPause wall(flag);
  const SharedWallClockPause clone = wall;
  EXPECT_FALSE(wall.check_at(at(1)).paused);
  flag->store(true);
  auto c = wall.check_at(at(2));
  EXPECT_TRUE(c.paused);
  EXPECT_EQ(c.total_pause, Duration::zero());
  c = clone.check_at(at(3));
  EXPECT_TRUE(c.paused);
  EXPECT_EQ(clone.total_pause_duration(), Duration::zero());
  flag->store(false);
  c = clone.check_at(at(4.5));
  EXPECT_FALSE(c.paused);
  EXPECT_EQ(c.total_pause, secs(2.5));
  EXPECT_EQ(wall.total_pause_duration(), secs(2.5));
  // A second pause still in progress when the pipeline ends never counts.
  flag->store(true);
  wall.check_at(at(10));
  EXPECT_EQ(wall.total_pause_duration(), secs(2.5));
}

TEST(SharedWallClockPause, BackwardClockCountsAsZeroPause) {
  auto flag = make_pause_flag();
  SharedWallClockPause wall(flag);
  flag->store(true);
  wall.check_at(at(5));
  flag->store(false);
  EXPECT_EQ(wall.check_at(at(4)).total_pause, Duration::zero());
}

TEST(SharedWallClockPause, TotalsSaturate) {
  auto flag = make_pause_flag();
  SharedWallClockPause wall(flag);
  flag->store(true);
  wall.check_at(Instant{INT64_MIN, 0});
  flag->store(false);
  wall.check_at(Instant{INT64_MAX, 0});
  flag->store(true);
  wall.check_at(Instant{INT64_MIN, 0});
  flag->store(false);
  const auto total = wall.check_at(Instant{INT64_MAX, 999'999'999}).total_pause;
  EXPECT_GT(total, Duration::from_secs(UINT64_MAX - 1));
}

}  // namespace
}  // namespace rix::recording
