#include "rix/recording/sources/screen_capture.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "rix/log/capture.h"

namespace {

using rix::recording::sources::screen_capture::validated_refresh_rate;

TEST(NormalizeRefreshRate, RoundsAndCaps) {
  const std::pair<double, std::uint32_t> cases[] = {
      {59.94, 60}, {29.5, 30}, {144.0, 144}, {0.5, 1}, {500.4, 500}, {1000.0, 500}, {1e300, 500},
  };
  rix::log::ScopedCapture cap;
  for (const auto& [hz, expected] : cases) EXPECT_EQ(validated_refresh_rate(hz), expected) << hz;
  EXPECT_FALSE(cap->find("Display reported invalid refresh rate; falling back to default"));
}

TEST(NormalizeRefreshRate, UnusableRatesFallBackTo60WithAWarning) {
  const double cases[] = {0.0,
                          0.4,
                          -30.0,
                          std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
  for (double hz : cases) {
    rix::log::ScopedCapture cap;
    EXPECT_EQ(validated_refresh_rate(hz), 60u) << hz;
    const auto event = cap->find("Display reported invalid refresh rate; falling back to default");
    ASSERT_TRUE(event) << hz;
    EXPECT_EQ(event->level, rix::log::Level::Warn);
    EXPECT_EQ(event->target, "rix_recording::sources::screen_capture");
    ASSERT_NE(event->field("fallback"), nullptr);
    EXPECT_EQ(std::get<std::uint64_t>(*event->field("fallback")), 60u);
    ASSERT_NE(event->field("reported_refresh_rate"), nullptr);
    const double reported = std::get<double>(*event->field("reported_refresh_rate"));
    EXPECT_TRUE(reported == hz || (std::isnan(reported) && std::isnan(hz)));
  }
}

}  // namespace
