// The frame delegate: stream time from buffer times, frames before the start
// dropped, drops logged at a bounded rate, callback failures contained.

#include "rix/camera_avfoundation/delegate.h"

#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "rix/log/capture.h"

namespace {

namespace cav = rix::camera_avfoundation;
using rix::timestamp::Duration;
using rix::timestamp::Timebase;

cav::SampleBuffer buffer_at(std::optional<std::uint64_t> ticks) {
  return cav::SampleBuffer(cav::kGREY, 1, 1, {}, {}, 0, ticks, 0);
}

TEST(Delegate, ElapsedIsMeasuredFromTheFirstFrame) {
  std::vector<Duration> elapsed;
  auto d =
      cav::CallbackOutputDelegate::with([&](const cav::CallbackOutputData& data) { elapsed.push_back(data.elapsed); });
  d.did_output(buffer_at(5'000'000'000));
  d.did_output(buffer_at(5'040'000'000));
  ASSERT_EQ(elapsed.size(), 2u);
  EXPECT_EQ(elapsed[0], Duration::zero());
  EXPECT_EQ(elapsed[1], Duration::from_millis(40));
}

TEST(Delegate, AnInvalidFirstTimeStartsAtZeroAndALaterOneIsDropped) {
  rix::log::ScopedCapture logs;
  std::vector<Duration> elapsed;
  auto d =
      cav::CallbackOutputDelegate::with([&](const cav::CallbackOutputData& data) { elapsed.push_back(data.elapsed); });
  d.did_output(buffer_at(std::nullopt));
  d.did_output(buffer_at(7'000'000'000));
  ASSERT_EQ(elapsed.size(), 2u);
  EXPECT_EQ(elapsed[1], Duration::from_secs(7));

  auto later =
      cav::CallbackOutputDelegate::with([&](const cav::CallbackOutputData& data) { elapsed.push_back(data.elapsed); });
  later.did_output(buffer_at(1'000'000'000));
  later.did_output(buffer_at(std::nullopt));
  EXPECT_EQ(elapsed.size(), 3u);
  bool warned = false;
  for (const auto& e : logs->events()) warned |= e.message.starts_with("PTS 0.000000000s less than stream start");
  EXPECT_TRUE(warned);
}

TEST(Delegate, TicksBecomeDurationsWithTheTimebase) {
  EXPECT_EQ(cav::CallbackOutputDelegate::ticks_to_duration(3'000'000, Timebase{125, 3}), Duration::from_millis(125));
  EXPECT_EQ(cav::CallbackOutputDelegate::ticks_to_duration(123'456'789, Timebase{1, 1}),
            Duration::from_nanos(123'456'789));
  EXPECT_EQ(cav::CallbackOutputDelegate::ticks_to_duration(UINT64_MAX, Timebase{1000, 1}),
            Duration::from_micros(UINT64_MAX));
  EXPECT_EQ(cav::CallbackOutputDelegate::ticks_to_duration(5, Timebase{1, 0}), std::nullopt);

  rix::log::ScopedCapture logs;
  std::vector<Duration> elapsed;
  cav::CallbackOutputDelegate d([&](const cav::CallbackOutputData& data) { elapsed.push_back(data.elapsed); },
                                Timebase{1, 0});
  d.did_output(buffer_at(1000));
  EXPECT_EQ(elapsed, std::vector<Duration>{Duration::zero()});
  EXPECT_TRUE(logs->find("Invalid mach timebase denominator").has_value());
}

TEST(Delegate, DropsAreLoggedFirstAndEveryHundredth) {
  rix::log::ScopedCapture logs;
  auto d = cav::CallbackOutputDelegate::with([](const cav::CallbackOutputData&) {});
  d.did_drop(1, nullptr);
  d.did_drop(198, "sequence gap");
  d.did_drop(1, "sequence gap");
  EXPECT_EQ(d.dropped(), 200u);
  std::vector<std::string> seen;
  for (const auto& e : logs->events()) {
    if (e.message != "AVFoundation dropped camera sample buffer(s)") continue;
    seen.push_back(rix::log::format_value(e.fields.at(0).value) + "/" + rix::log::format_value(e.fields.at(1).value));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1/unknown", "100/\"sequence gap\"", "200/\"sequence gap\""}));
}

TEST(Delegate, AFailingCallbackLeavesTheDelegateWorking) {
  rix::log::ScopedCapture logs;
  int calls = 0;
  auto d = cav::CallbackOutputDelegate::with([&](const cav::CallbackOutputData&) {
    if (++calls == 1) throw std::runtime_error("boom");
  });
  d.did_output(buffer_at(1));
  d.did_output(buffer_at(2));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(logs->count("Suppressed panic in AVFoundation output delegate"), 1u);
}

}  // namespace
