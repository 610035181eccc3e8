#include "rix/tarko_targets/display_id_json.h"

#include <gtest/gtest.h>

using nlohmann::ordered_json;
using rix::tarko_targets::DisplayId;
namespace tarko_targets = rix::tarko_targets;

TEST(DisplayIdJsonTest, ReadsDecimalStrings) {
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"0", 0}, {"5", 5}, {"+5", 5}, {"007", 7}, {"4294967295", 4294967295u}};
  for (const auto& [text, id] : cases) {
    auto read = tarko_targets::display_id_from_json(ordered_json(text));
    ASSERT_TRUE(read.has_value()) << text;
    EXPECT_EQ(read->value, id) << text;
  }
}

TEST(DisplayIdJsonTest, RefusesOtherTexts) {
  for (const char* text :
       {"", "+", "-", "-1", " 5", "5 ", "5.0", "0x10", "4294967296", "99999999999999999999", "++5"}) {
    auto read = tarko_targets::display_id_from_json(ordered_json(text));
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_EQ(read.error().display(), "Invalid display ID") << text;
  }
}

TEST(DisplayIdJsonTest, OtherKindsAreTypeErrors) {
  const std::pair<ordered_json, const char*> cases[] = {
      {ordered_json(5), "invalid type: integer `5`, expected a string"},
      {ordered_json(true), "invalid type: boolean `true`, expected a string"},
      {ordered_json(nullptr), "invalid type: null, expected a string"},
      {ordered_json::array({"5"}), "invalid type: sequence, expected a string"},
      {ordered_json::object(), "invalid type: map, expected a string"},
  };
  for (const auto& [value, text] : cases) {
    auto read = tarko_targets::display_id_from_json(value);
    ASSERT_FALSE(read.has_value()) << value.dump();
    EXPECT_EQ(read.error().display(), text);
  }
}

TEST(DisplayIdJsonTest, WritesAStringAndReadsBack) {
  for (std::uint32_t id : {0u, 5u, 4294967295u}) {
    const ordered_json written = tarko_targets::display_id_to_json(DisplayId{id});
    ASSERT_TRUE(written.is_string());
    EXPECT_EQ(written.get<std::string>(), std::to_string(id));
    EXPECT_EQ(tarko_targets::display_id_from_json(written)->value, id);
  }
}

TEST(DisplayIdJsonTest, StoredPositionWithoutDisplay) {
  auto missing = tarko_targets::stored_display_id(ordered_json{{"x", 1.0}, {"y", 2.0}});
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());
  auto null = tarko_targets::stored_display_id(ordered_json{{"x", 1.0}, {"y", 2.0}, {"displayId", nullptr}});
  ASSERT_TRUE(null.has_value());
  EXPECT_FALSE(null->has_value());
  auto present = tarko_targets::stored_display_id(ordered_json{{"displayId", "9"}});
  ASSERT_TRUE(present.has_value());
  EXPECT_EQ((*present)->value, 9u);
  auto number = tarko_targets::stored_display_id(ordered_json{{"displayId", 9}});
  ASSERT_FALSE(number.has_value());
  EXPECT_EQ(number.error().display(), "invalid type: integer `9`, expected a string");
}
