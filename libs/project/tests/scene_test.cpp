#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "rix/project/scene_json.h"

#include "settings_test_util.h"

using namespace rix::project;
using settings_test::read_ok;
using settings_test::written;

TEST(SceneSegmentJson, DefaultsAndNullLayout) {
  for (const char* text : {R"({"start": 1, "end": 4})", "[1, 4]", R"({"start": 1, "end": 4, "splitLayout": null})"}) {
    EXPECT_EQ(read_ok<SceneSegment>(text), (SceneSegment{1.0, 4.0, SceneMode::Default, {}, 0.3, 0.3})) << text;
  }
  EXPECT_EQ(written(SceneSegment{1.0, 4.0}),
            "{\n  \"start\": 1.0,\n  \"end\": 4.0,\n  \"mode\": \"default\",\n  \"splitLayout\": null,\n"
            "  \"transitionIn\": 0.3,\n  \"transitionOut\": 0.3\n}");
}

TEST(SceneSegmentJson, SplitLayout) {
  for (const char* layout : {"{}", "[]"}) {
    const auto s = read_ok<SceneSegment>(
        std::string(R"({"start": 0, "end": 2, "mode": "splitScreen", "splitLayout": )") + layout + "}");
    EXPECT_EQ(s.mode, SceneMode::SplitScreen);
    ASSERT_TRUE(s.split_layout) << layout;
    EXPECT_EQ(*s.split_layout, (SplitLayout{1.0, {0.5, 0.5}, 1.0, {0.5, 0.5}}));
  }
  EXPECT_EQ(read_ok<SplitLayout>(R"([2, [0.25, 0.75]])"), (SplitLayout{2.0, {0.25, 0.75}, 1.0, {0.5, 0.5}}));

  const SceneSegment full{0.0, 2.0, SceneMode::SplitScreen, SplitLayout{1.5, {0.25, 0.5}, 2.0, {0.75, 0.5}}, 0.0, 1.0};
  const std::string text = written(full);
  EXPECT_EQ(text,
            "{\n  \"start\": 0.0,\n  \"end\": 2.0,\n  \"mode\": \"splitScreen\",\n  \"splitLayout\": {\n"
            "    \"screenZoom\": 1.5,\n    \"screenPosition\": {\n      \"x\": 0.25,\n      \"y\": 0.5\n    },\n"
            "    \"cameraZoom\": 2.0,\n    \"cameraPosition\": {\n      \"x\": 0.75,\n      \"y\": 0.5\n    }\n  },\n"
            "  \"transitionIn\": 0.0,\n  \"transitionOut\": 1.0\n}");
  EXPECT_EQ(read_ok<SceneSegment>(text), full);
}

TEST(SceneSegmentJson, ReadErrors) {
  struct Case {
    const char* what;
    std::string error;
    std::string text;
  };
  const Case cases[] = {
      {"position without y", "missing field `y` at line 1 column 67",
       R"({"start": 0, "end": 1, "splitLayout": {"screenPosition": {"x": 0.2}}})"},
      {"no end", "missing field `end` at line 1 column 12", R"({"start": 0})"},
      {"empty array", "invalid length 0, expected struct SceneSegment with 6 elements at line 1 column 2", "[]"},
      {"unknown mode",
       "unknown variant `split`, expected one of `default`, `cameraOnly`, `hideCamera`, `splitScreen`, `floating` at "
       "line 1 column 38",
       R"({"start": 0, "end": 1, "mode": "split"})"},
      {"layout as a number", "invalid type: integer `1`, expected struct SplitLayout at line 1 column 39",
       R"({"start": 0, "end": 1, "splitLayout": 1})"},
  };
  for (const auto& c : cases) EXPECT_EQ(settings_test::error_of<SceneSegment>(c.text), c.error) << c.what;
}
