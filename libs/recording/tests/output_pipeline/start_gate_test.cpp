#include "rix/recording/output_pipeline/start_gate.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "rix/log/capture.h"

namespace rix::recording {
namespace {

using timestamp::Duration;
using timestamp::Instant;
using timestamp::Timestamps;

Duration secs(double s) { return Duration::from_nanos(static_cast<std::uint64_t>(s * 1e9)); }

// Timestamps whose clocks all read `t` seconds after `base`.
Timestamps stamps(const Timestamps& base, double t) {
  return Timestamps{base.instant + secs(t), base.system_time + secs(t),
                    timestamp::MachAbsoluteTime{base.mach_absolute_time.ticks + secs(t).saturating_nanos()}};
}

TEST(StartGate, SecondArmIsIgnored) {
  log::ScopedCapture logs;
  const auto base = Timestamps::now();
  RecordingStartGate gate(base.instant);
  EXPECT_TRUE(gate.arm_at(stamps(base, 1), base.instant + secs(1)));
  EXPECT_FALSE(gate.arm_at(stamps(base, 2), base.instant + secs(2)));
  EXPECT_EQ(logs->count("Recording start gate armed"), 1u);
  EXPECT_EQ(gate.arm_time_at(stamps(base, 3)), stamps(base, 1));
}

TEST(StartGate, PrimedForWholeMilliseconds) {
  log::ScopedCapture logs;
  const auto base = Timestamps::now();
  RecordingStartGate gate(base.instant);
  gate.arm_at(stamps(base, 1.2345), base.instant + secs(1.2345));
  auto e = logs->find("Recording start gate armed");
  ASSERT_TRUE(e);
  EXPECT_EQ(std::get<std::uint64_t>(*e->field("primed_for_ms")), 1234u);
}

TEST(StartGate, FailsafeArmsAtTheFirstQueryAfterTwentySeconds) {
  log::ScopedCapture logs;
  const auto base = Timestamps::now();
  RecordingStartGate gate(base.instant);
  EXPECT_FALSE(gate.arm_time_at(stamps(base, 19.9)));
  EXPECT_FALSE(gate.offset_secs_at(base.instant, stamps(base, 19.9)));
  EXPECT_EQ(gate.arm_time_at(stamps(base, 20.0)), stamps(base, 20.0));
  EXPECT_EQ(gate.arm_time_at(stamps(base, 25.0)), stamps(base, 20.0));
  EXPECT_EQ(logs->count("Recording start gate was never armed; admitting capture"), 1u);
  auto e = logs->find("Recording start gate was never armed; admitting capture");
  EXPECT_EQ(std::get<std::uint64_t>(*e->field("failsafe_secs")), 20u);
  // An arm after the fail-safe is refused; the fail-safe point stands.
  EXPECT_FALSE(gate.arm_at(stamps(base, 30)));
  EXPECT_EQ(gate.stored_arm_time(), stamps(base, 20.0));
}

TEST(StartGate, ClockBeforeCreationNeverFiresTheFailsafe) {
  const auto base = Timestamps::now();
  RecordingStartGate gate(base.instant + secs(100));
  EXPECT_FALSE(gate.arm_time_at(stamps(base, 50)));
}

TEST(StartGate, OffsetsAgainstTheArmPoint) {
  const auto base = Timestamps::now();
  RecordingStartGate gate(base.instant);
  gate.arm_at(stamps(base, 2));
  EXPECT_DOUBLE_EQ(*gate.offset_secs_at(base.instant + secs(1.5), stamps(base, 3)), -0.5);
  EXPECT_DOUBLE_EQ(*gate.offset_secs_at(base.instant + secs(2), stamps(base, 3)), 0.0);
  EXPECT_DOUBLE_EQ(*gate.offset_secs_at(base.system_time + secs(2.25), stamps(base, 3)), 0.25);
}

TEST(StartGate, ConcurrentArmsHaveOneWinner) {
  log::ScopedCapture logs;
  const auto base = Timestamps::now();
  RecordingStartGate gate(base.instant);
  std::atomic<int> winners{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      if (i % 2 == 0) {
        if (gate.arm_at(stamps(base, i))) ++winners;
      } else {
        gate.arm_time_at(stamps(base, 20 + i));
      }
    });
  }
  for (auto& t : threads) t.join();
  const auto armed = gate.stored_arm_time();
  ASSERT_TRUE(armed);
  EXPECT_LE(winners.load(), 1);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(gate.arm_time_at(stamps(base, 100)), armed);
}

}  // namespace
}  // namespace rix::recording
