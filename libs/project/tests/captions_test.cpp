#include <gtest/gtest.h>

#include "rix/project/captions_json.h"
#include "settings_test_util.h"

using namespace rix::project;
using settings_test::error_of;
using settings_test::ErrorCase;
using settings_test::read_ok;
using settings_test::written;

TEST(CaptionsJson, CaptionsData) {
  const auto d = read_ok<CaptionsData>(R"({"settings": {}, "segments": []})");
  EXPECT_TRUE(d.segments.empty());
  EXPECT_EQ(d.settings, CaptionSettings{});
  EXPECT_FALSE(d.source_timed);
  const auto full = read_ok<CaptionsData>(R"({"segments": [{"id": "c1", "start": 0.5, "end": 1.25, "text": "Hi there",
      "words": [{"text": "Hi", "start": 0.5, "end": 0.75}, ["there", 0.8, 1.25]]}], "settings": [true],
      "sourceTimed": true})");
  ASSERT_EQ(full.segments.size(), 1u);
  EXPECT_EQ(full.segments[0].words, (std::vector<CaptionWord>{{"Hi", 0.5F, 0.75F}, {"there", 0.8F, 1.25F}}));
  EXPECT_TRUE(full.settings.enabled);
  EXPECT_TRUE(full.source_timed);
  EXPECT_EQ(read_ok<CaptionSegment>(R"({"id": "a", "start": 1, "end": 2, "text": "t"})").words.size(), 0u);
  EXPECT_EQ(read_ok<CaptionSegment>(R"(["a", 1, 2, "t"])").text, "t");
  const ErrorCase cases[] = {
      {R"({"segments": []})", "missing field `settings` at line 1 column 16"},
      {R"({"settings": {}})", "missing field `segments` at line 1 column 16"},
      {"[[]]", "invalid length 1, expected struct CaptionsData with 3 elements at line 1 column 4"},
      {"null", "invalid type: null, expected struct CaptionsData at line 1 column 4"},
      {R"({"segments": [{"id": "a", "start": 0, "end": 1, "words": []}], "settings": {}})",
       "missing field `text` at line 1 column 60"},
      {R"({"segments": [["a", 0, 1]], "settings": {}})",
       "invalid length 3, expected struct CaptionSegment with 5 elements at line 1 column 25"},
      {R"({"segments": [{"id": "a", "start": 0, "end": 1, "text": "t", "words": [{"text": "w", "end": 1}]}],
          "settings": {}})",
       "missing field `start` at line 1 column 94"},
      {R"({"segments": [], "settings": {}} x)", "trailing characters at line 1 column 34"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<CaptionsData>(c.text), c.error) << c.text;
  EXPECT_EQ(error_of<CaptionWord>(R"(["w", 1])"),
            "invalid length 2, expected struct CaptionWord with 3 elements at line 1 column 8");
}

TEST(CaptionsJson, TrackSegment) {
  const auto s = read_ok<CaptionTrackSegment>(R"({"id": "c1::edl1", "start": 1, "end": 2, "text": "t",
                                                  "colorOverride": null})");
  CaptionTrackSegment expected;
  expected.id = "c1::edl1";
  expected.start = 1;
  expected.end = 2;
  expected.text = "t";
  EXPECT_EQ(s, expected);
  EXPECT_EQ(read_ok<CaptionTrackSegment>(R"(["c1::edl1", 1, 2, "t"])"), expected);
  const auto o = read_ok<CaptionTrackSegment>(R"(["c", 1, 2, "t", [], 0.5, null, "top", "#fff", null, 40])");
  EXPECT_EQ(o.fade_duration_override, 0.5F);
  EXPECT_FALSE(o.linger_duration_override);
  EXPECT_EQ(o.position_override, "top");
  EXPECT_EQ(o.font_size_override, 40u);
  EXPECT_EQ(error_of<CaptionTrackSegment>(R"(["c", 1, 2])"),
            "invalid length 3, expected struct CaptionTrackSegment with 11 elements at line 1 column 11");
  EXPECT_EQ(
      error_of<CaptionTrackSegment>(R"({"id": "c", "start": 1, "end": 2, "text": "t", "fontSizeOverride": 24.0})"),
      "invalid type: floating point `24.0`, expected u32 at line 1 column 71");
  // Written back with all eleven keys, the absent overrides as null.
  EXPECT_EQ(written(expected), R"({
  "id": "c1::edl1",
  "start": 1.0,
  "end": 2.0,
  "text": "t",
  "words": [],
  "fadeDurationOverride": null,
  "lingerDurationOverride": null,
  "positionOverride": null,
  "colorOverride": null,
  "backgroundColorOverride": null,
  "fontSizeOverride": null
})");
  EXPECT_EQ(read_ok<CaptionTrackSegment>(written(o)), o);
}

TEST(CaptionsJson, WritesEveryKeyInOrder) {
  CaptionsData d;
  d.segments = {{"c1", 0.1F, 1.5F, "Hello", {{"Hello", 0.1F, 1.5F}}}};
  d.source_timed = true;
  const std::string text = written(d);
  EXPECT_TRUE(text.starts_with(R"({
  "segments": [
    {
      "id": "c1",
      "start": 0.1,
      "end": 1.5,
      "text": "Hello",
      "words": [
        {
          "text": "Hello",
          "start": 0.1,
          "end": 1.5
        }
      ]
    }
  ],
  "settings": {
    "enabled": false,)"))
      << text;
  EXPECT_TRUE(text.ends_with(R"(
  },
  "sourceTimed": true
})")) << text;
  EXPECT_EQ(read_ok<CaptionsData>(text), d);
}
