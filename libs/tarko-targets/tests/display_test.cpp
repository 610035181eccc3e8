#include "rix/tarko_targets/display.h"
#include "rix/test_support/services.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace {

using rix::tarko_targets::DisplayId;
using rix::tarko_targets::DisplayIdImpl;
using rix::tarko_targets::DisplayImpl;

TEST(DisplayId, ParsesDecimalTextAndRefusesEverythingElse) {
  const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
      {"0", 0u},          {"42", 42u},
      {"+7", 7u},         {"0004294967295", 4294967295u},
      {"4294967296", {}}, {"", {}},
      {"+", {}},          {"-", {}},
      {"-1", {}},         {" 1", {}},
      {"1 ", {}},         {"1a", {}},
      {"++1", {}},        {"99999999999999999999", {}},
  };
  for (const auto& [text, expected] : cases) {
    const auto parsed = DisplayIdImpl::from_str(text);
    if (expected) {
      ASSERT_TRUE(parsed.has_value()) << text;
      EXPECT_EQ(parsed->value, *expected) << text;
    } else {
      ASSERT_FALSE(parsed.has_value()) << text;
      EXPECT_EQ(parsed.error().display(), "Invalid display ID") << text;
    }
  }
  EXPECT_EQ(DisplayId{123}.to_string(), "123");
}

TEST(DisplayList, NoReachableServerGivesNoDisplays) {
  EXPECT_TRUE(DisplayImpl::list(std::string("unix/:65000")).empty());
}

TEST(DisplayList, ListsTheVirtualScreenWithItsModeAndBounds) {
  RIX_REQUIRE_X_DISPLAY();
  const auto displays = DisplayImpl::list();
  ASSERT_FALSE(displays.empty());
  const auto it =
      std::find_if(displays.begin(), displays.end(), [](const DisplayImpl& d) { return d.name() == "screen"; });
  ASSERT_NE(it, displays.end());
  ASSERT_TRUE(it->current_mode().has_value());
  EXPECT_EQ(it->current_mode()->pixel_width, 1920u);
  EXPECT_EQ(it->current_mode()->pixel_height, 1080u);
  EXPECT_EQ(it->current_mode()->refresh_rate, 0.0);  // Xvfb's modes carry no timing
  EXPECT_EQ(it->logical_bounds().width, 1920.0);
  EXPECT_EQ(it->logical_bounds().x, 0.0);
}

}  // namespace
