#include "rix/cursor_capture/position.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

using rix::cursor_capture::DisplayId;
using rix::cursor_capture::LogicalBounds;
using rix::cursor_capture::RawCursorPosition;
using rix::cursor_capture::RelativeCursorPosition;

TEST(CursorPosition, RelativeToADisplaySubtractsItsOrigin) {
  struct Case {
    RawCursorPosition raw;
    LogicalBounds display;
    std::int32_t x, y;
  };
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  const Case cases[] = {
      {{100, 50}, {0, 0, 1920, 1080}, 100, 50},
      {{2000, 50}, {1920, 0, 1280, 1024}, 80, 50},
      {{10, 5}, {1920, 0, 1280, 1024}, -1910, 5},             // left of the display
      {{5, 5}, {10.9, -3.9, 100, 100}, -5, 8},                // the origin is truncated toward zero
      {{5, 5}, {std::nan(""), 1e12, 100, 100}, 5, 5 - kMax},  // NaN as 0, saturated before subtracting
      {{kMin, 0}, {1, 0, 100, 100}, kMax, 0},                 // the subtraction wraps
  };
  for (const auto& c : cases) {
    const auto rel = c.raw.relative_to_display(DisplayId{7}, c.display);
    EXPECT_EQ(rel, (RelativeCursorPosition{c.x, c.y, 7})) << c.raw.x << "," << c.raw.y;
  }
}

TEST(CursorPosition, NormalisedPositionIsAFractionOfTheDisplay) {
  const auto n = RelativeCursorPosition{480, -27, 3}.normalize({1920, 0, 1920, 1080});
  EXPECT_EQ(n.crop_position.x, 0);
  EXPECT_EQ(n.crop_position.y, 0);
  EXPECT_EQ(n.crop_size.width, 1920);
  EXPECT_EQ(n.crop_size.height, 1080);
  EXPECT_DOUBLE_EQ(n.position.x, 0.25);
  EXPECT_DOUBLE_EQ(n.position.y, -0.025);
  EXPECT_EQ(n.display, 3u);
}

}  // namespace
