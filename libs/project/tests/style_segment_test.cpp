#include <gtest/gtest.h>

#include "rix/project/style_segment_json.h"
#include "settings_test_util.h"

using namespace rix::project;
using settings_test::error_of;
using settings_test::ErrorCase;
using settings_test::read_ok;
using settings_test::written;

TEST(StyleSegmentJson, EmptyObjectIsTheDefaultSegment) {
  const auto s = read_ok<StyleSegment>("{}");
  EXPECT_EQ(s, StyleSegment{});
  EXPECT_EQ(s.name, "Style");
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.track, 0u);
  EXPECT_EQ(s.start, 0.0);
  EXPECT_EQ(s.end, 0.0);
  EXPECT_EQ(s.overrides, StyleOverrides{});
  EXPECT_EQ(read_ok<StyleSegment>("[]"), s);
  EXPECT_EQ(written(s), R"({
  "start": 0.0,
  "end": 0.0,
  "track": 0,
  "enabled": true,
  "name": "Style",
  "overrides": {}
})");
}

TEST(StyleSegmentJson, OverrideGroups) {
  const auto s = read_ok<StyleSegment>(R"({"start": 2, "end": 6, "track": 3, "name": "Intro", "overrides": {
      "camera": {"hide": true}, "cursor": {"size": 150}, "cameraOnlyPadding": 12.5, "background": null}})");
  EXPECT_FALSE(s.overrides.background);
  ASSERT_TRUE(s.overrides.camera);
  EXPECT_TRUE(s.overrides.camera->hide);
  EXPECT_EQ(s.overrides.camera->size, Camera{}.size);  // a whole record, with its own defaults
  ASSERT_TRUE(s.overrides.cursor);
  EXPECT_EQ(s.overrides.cursor->size, 150u);
  EXPECT_EQ(s.overrides.camera_only_padding, 12.5);
  const auto with_background = read_ok<StyleOverrides>(R"({"background": {}})");
  EXPECT_EQ(with_background.background, BackgroundConfiguration{});
  const ErrorCase cases[] = {
      {R"({"overrides": null})", "invalid type: null, expected struct StyleOverrides at line 1 column 18"},
      {R"({"name": null})", "invalid type: null, expected a string at line 1 column 13"},
      {R"({"overrides": {"cameraOnlyPadding": "1"}})", "invalid type: string \"1\", expected f64 at line 1 column 39"},
      {R"({"overrides": {"camera": {"size": "big"}}})",
       "invalid type: string \"big\", expected f32 at line 1 column 39"},
      {R"({"track": -2})", "invalid value: integer `-2`, expected u32 at line 1 column 12"},
      {"[0, 1, 0, true, \"S\", {}, 1]", "trailing characters at line 1 column 26"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<StyleSegment>(c.text), c.error) << c.text;
}

TEST(StyleSegmentJson, WritesPresentGroupsInOrder) {
  StyleSegment s;
  s.start = 1;
  s.end = 2;
  s.track = 1;
  s.enabled = false;
  s.name = "Padding";
  s.overrides.camera_only_padding = 20;
  EXPECT_EQ(written(s), R"({
  "start": 1.0,
  "end": 2.0,
  "track": 1,
  "enabled": false,
  "name": "Padding",
  "overrides": {
    "cameraOnlyPadding": 20.0
  }
})");
  s.overrides.background = BackgroundConfiguration{};
  s.overrides.background->padding = 10;
  s.overrides.camera = Camera{};
  s.overrides.camera->mirror = true;
  s.overrides.cursor = CursorConfiguration{};
  s.overrides.cursor->hide = true;
  const std::string text = written(s);
  const auto at = [&](std::string_view key) { return text.find(key); };
  EXPECT_LT(at("\n    \"background\": {"), at("\n    \"camera\": {"));
  EXPECT_LT(at("\n    \"camera\": {"), at("\n    \"cursor\": {"));
  EXPECT_LT(at("\n    \"cursor\": {"), at("\n    \"cameraOnlyPadding\": 20.0\n  }"));
  EXPECT_EQ(read_ok<StyleSegment>(text), s);
}
