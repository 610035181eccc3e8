#include "rix/tarko_targets/display_id_json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rix/test_support/result.h"

using rix::tarko_targets::DisplayId;
using rix::tarko_targets::WindowId;
using ::testing::StartsWith;
namespace json = rix::json;
namespace tarko_targets = rix::tarko_targets;

namespace {

std::string as_json_string(std::string_view text) { return "\"" + std::string(text) + "\""; }

TEST(DisplayIdJsonTest, ReadsDecimalStrings) {
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"0", 0}, {"5", 5}, {"+5", 5}, {"007", 7}, {"4294967295", 4294967295u}};
  for (const auto& [text, id] : cases) {
    auto read = json::from_str<DisplayId>(as_json_string(text));
    ASSERT_OK(read);
    EXPECT_EQ(read->value, id) << text;
  }
}

TEST(DisplayIdJsonTest, RefusesOtherTexts) {
  for (const char* text :
       {"", "+", "-", "-1", " 5", "5 ", "5.0", "0x10", "4294967296", "99999999999999999999", "++5"}) {
    auto read = json::from_str<DisplayId>(as_json_string(text));
    EXPECT_THAT(read, IsErrorWithText(StartsWith("Invalid display ID"))) << text;
  }
}

TEST(DisplayIdJsonTest, OtherKindsAreTypeErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {"5", "invalid type: integer `5`, expected a string"},
      {"true", "invalid type: boolean `true`, expected a string"},
      {"null", "invalid type: null, expected a string"},
      {"[\"5\"]", "invalid type: sequence, expected a string"},
      {"{}", "invalid type: map, expected a string"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_THAT(json::from_str<DisplayId>(value), IsErrorWithText(StartsWith(text))) << value;
  }
}

TEST(DisplayIdJsonTest, WritesAStringAndReadsBack) {
  for (std::uint32_t id : {0u, 5u, 4294967295u}) {
    auto written = json::to_string(DisplayId{id});
    ASSERT_OK(written);
    EXPECT_EQ(*written, as_json_string(std::to_string(id)));
    auto back = json::from_str<DisplayId>(*written);
    ASSERT_OK(back);
    EXPECT_EQ(back->value, id);
    auto window = json::from_str<WindowId>(*written);
    ASSERT_OK(window);
    EXPECT_EQ(window->to_string(), std::to_string(id));
  }
}

TEST(DisplayIdJsonTest, StoredPositionWithoutDisplay) {
  for (const char* position : {R"({"x": 1.0, "y": 2.0})", R"({"x": 1.0, "y": 2.0, "displayId": null})"}) {
    auto missing = tarko_targets::stored_display_id(position);
    ASSERT_OK(missing);
    EXPECT_FALSE(missing->has_value()) << position;
  }
  auto present = tarko_targets::stored_display_id(R"({"displayId": "9"})");
  ASSERT_OK(present);
  EXPECT_EQ((*present)->value, 9u);
  EXPECT_THAT(tarko_targets::stored_display_id(R"({"displayId": 9})"),
              IsErrorWithText(StartsWith("invalid type: integer `9`, expected a string")));
}

}  // namespace
