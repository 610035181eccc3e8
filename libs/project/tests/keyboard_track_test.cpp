#include <gtest/gtest.h>

#include "rix/project/keyboard_track_json.h"
#include "settings_test_util.h"

using namespace rix::project;
using settings_test::error_of;
using settings_test::ErrorCase;
using settings_test::read_ok;
using settings_test::written;

TEST(KeyboardTrackJson, KeyboardData) {
  EXPECT_EQ(read_ok<KeyboardData>(R"({"settings": {}})"), KeyboardData{});
  EXPECT_EQ(read_ok<KeyboardData>(R"([{"size": 60}])").settings.size, 60u);
  const ErrorCase cases[] = {
      {"{}", "missing field `settings` at line 1 column 2"},
      {"[]", "invalid length 0, expected struct KeyboardData with 1 element at line 1 column 2"},
      {R"({"settings": null})", "invalid type: null, expected struct KeyboardSettings at line 1 column 17"},
      {"true", "invalid type: boolean `true`, expected struct KeyboardData at line 1 column 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<KeyboardData>(c.text), c.error) << c.text;
  EXPECT_EQ(written(KeyboardData{}).substr(0, 31), "{\n  \"settings\": {\n    \"enabled\"");
}

TEST(KeyboardTrackJson, TrackSegment) {
  KeyboardTrackSegment expected;
  expected.id = "kb-1";
  expected.start = 1;
  expected.end = 2.5;
  expected.display_text = "⌘C";
  EXPECT_EQ(read_ok<KeyboardTrackSegment>(R"({"id": "kb-1", "start": 1, "end": 2.5, "displayText": "⌘C"})"), expected);
  EXPECT_EQ(read_ok<KeyboardTrackSegment>(R"(["kb-1", 1, 2.5, "⌘C"])"), expected);
  EXPECT_EQ(read_ok<KeyboardTrackSegment>(R"({"id": "kb-1", "start": 1, "end": 2.5, "displayText": "⌘C",
                                             "uppercaseOverride": null})"),
            expected);
  const auto off = read_ok<KeyboardTrackSegment>(R"({"id": "k", "start": 0, "end": 1, "displayText": "a",
      "uppercaseOverride": false, "keys": [{"key": "a", "timeOffset": 250}, ["b", 400.5]]})");
  EXPECT_EQ(off.uppercase_override, false);
  EXPECT_EQ(off.keys, (std::vector<KeyPressDisplay>{{"a", 250.0}, {"b", 400.5}}));
  const ErrorCase cases[] = {
      {R"({"id": "k", "start": 0, "end": 1, "keys": []})", "missing field `displayText` at line 1 column 45"},
      {R"(["k", 0, 1])", "invalid length 3, expected struct KeyboardTrackSegment with 11 elements at line 1 column 11"},
      {R"({"id": "k", "start": 0, "end": 1, "displayText": "a", "keys": [{"key": "a"}]})",
       "missing field `timeOffset` at line 1 column 75"},
      {R"({"id": "k", "start": 0, "end": 1, "displayText": "a", "keys": [["a"]]})",
       "invalid length 1, expected struct KeyPressDisplay with 2 elements at line 1 column 68"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<KeyboardTrackSegment>(c.text), c.error) << c.text;
  // Eleven keys, the absent overrides as null.
  EXPECT_EQ(written(expected), R"({
  "id": "kb-1",
  "start": 1.0,
  "end": 2.5,
  "displayText": "⌘C",
  "keys": [],
  "fadeDurationOverride": null,
  "positionOverride": null,
  "colorOverride": null,
  "backgroundColorOverride": null,
  "fontSizeOverride": null,
  "uppercaseOverride": null
})");
  KeyboardTrackSegment full = off;
  full.fade_duration_override = 0.3F;
  full.position_override = "top-left";
  full.color_override = "#ff0000";
  full.background_color_override = "#00ff00";
  full.font_size_override = 72;
  EXPECT_EQ(written(full), R"({
  "id": "k",
  "start": 0.0,
  "end": 1.0,
  "displayText": "a",
  "keys": [
    {
      "key": "a",
      "timeOffset": 250.0
    },
    {
      "key": "b",
      "timeOffset": 400.5
    }
  ],
  "fadeDurationOverride": 0.3,
  "positionOverride": "top-left",
  "colorOverride": "#ff0000",
  "backgroundColorOverride": "#00ff00",
  "fontSizeOverride": 72,
  "uppercaseOverride": false
})");
  EXPECT_EQ(read_ok<KeyboardTrackSegment>(written(full)), full);
}
