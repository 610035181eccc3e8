#include <gtest/gtest.h>

#include <string>

#include "rix/project/border_shadow_json.h"
#include "settings_test_util.h"

using namespace rix::project;

namespace {

BorderConfiguration border(bool enabled, float width, Rgb color, float opacity) {
  return BorderConfiguration{enabled, width, color, opacity};
}

}  // namespace

TEST(BorderShadow, DefaultsAreTheNearestSinglePrecisionValues) {
  const ShadowConfiguration s;
  EXPECT_EQ(s.size, 14.4f);
  EXPECT_EQ(s.opacity, 68.1f);
  EXPECT_EQ(s.blur, 3.8f);
  EXPECT_EQ(BorderConfiguration{}, border(false, 5.0f, {255, 255, 255}, 80.0f));
}

TEST(BorderShadow, BorderReads) {
  struct Case {
    const char* text;
    BorderConfiguration expected;
  } cases[] = {
      {"{}", BorderConfiguration{}},
      {"[]", BorderConfiguration{}},
      {R"({"enabled": true})", border(true, 5.0f, {255, 255, 255}, 80.0f)},
      {"[true, 2]", border(true, 2.0f, {255, 255, 255}, 80.0f)},
      {R"({"opacity": 10, "color": [1, 2, 65535], "other": {"a": [null]}})", border(false, 5.0f, {1, 2, 65535}, 10.0f)},
  };
  for (const auto& c : cases) {
    auto b = rix::json::from_str<BorderConfiguration>(c.text);
    ASSERT_TRUE(b) << c.text << ": " << b.error().display();
    EXPECT_EQ(*b, c.expected) << c.text;
  }
}

TEST(BorderShadow, BorderErrors) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"color": [0, 0]})", "invalid length 2, expected an array of length 3 at line 1 column 16"},
      {R"({"color": [0, 0, 0, 0]})", "trailing characters at line 1 column 21"},
      {R"({"color": [0, 0, 70000]})", "invalid value: integer `70000`, expected u16 at line 1 column 22"},
      {R"({"color": null})", "invalid type: null, expected an array of length 3 at line 1 column 14"},
      {R"({"color": [0, 0, 1.5]})", "invalid type: floating point `1.5`, expected u16 at line 1 column 20"},
      {R"({"width": 1, "width": 2})", "duplicate field `width` at line 1 column 20"},
      {"[true, 1, [0, 0, 0], 1, 5]", "trailing characters at line 1 column 25"},
      {"true", "invalid type: boolean `true`, expected struct BorderConfiguration at line 1 column 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(settings_test::error_of<BorderConfiguration>(c.text), c.error) << c.text;
}

TEST(BorderShadow, ShadowReads) {
  auto s = rix::json::from_str<ShadowConfiguration>(R"({"blur": 0})");
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, (ShadowConfiguration{14.4f, 68.1f, 0.0f}));
  EXPECT_EQ(*rix::json::from_str<ShadowConfiguration>("[]"), ShadowConfiguration{});
  EXPECT_EQ(*rix::json::from_str<ShadowConfiguration>("[1, 2]"), (ShadowConfiguration{1.0f, 2.0f, 3.8f}));
  EXPECT_EQ(settings_test::error_of<ShadowConfiguration>("[1, 2, 3, 4]"), "trailing characters at line 1 column 11");
  EXPECT_EQ(settings_test::error_of<ShadowConfiguration>(R"({"size": null})"),
            "invalid type: null, expected f32 at line 1 column 13");
}

TEST(BorderShadow, WriteOrderAndRoundTrip) {
  const BorderConfiguration b = border(true, 2.5f, {0, 128, 255}, 0.1f);
  auto text = rix::json::to_string(b);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\n  \"enabled\": true,\n  \"width\": 2.5,\n  \"color\": [\n    0,\n    128,\n    255\n  ],\n"
            "  \"opacity\": 0.1\n}");
  EXPECT_EQ(*rix::json::from_str<BorderConfiguration>(*text), b);
  auto shadow = rix::json::to_string(ShadowConfiguration{});
  ASSERT_TRUE(shadow);
  EXPECT_EQ(*shadow, "{\n  \"size\": 14.4,\n  \"opacity\": 68.1,\n  \"blur\": 3.8\n}");
}

TEST(BorderShadow, CornerStyleNames) {
  EXPECT_EQ(*rix::json::from_str<CornerStyle>(R"("squircle")"), CornerStyle::Squircle);
  EXPECT_EQ(*rix::json::from_str<CornerStyle>(R"({"rounded": null})"), CornerStyle::Rounded);
  EXPECT_EQ(*rix::json::to_string(CornerStyle::Rounded), R"("rounded")");
  EXPECT_EQ(settings_test::error_of<CornerStyle>(R"("Rounded")"),
            "unknown variant `Rounded`, expected `squircle` or `rounded` at line 1 column 9");
  EXPECT_EQ(settings_test::error_of<CornerStyle>("null"), "expected value at line 1 column 1");
}
