#include <gtest/gtest.h>

#include "rix/project/audio_segment_json.h"
#include "settings_test_util.h"

using namespace rix::project;
using settings_test::error_of;
using settings_test::ErrorCase;
using settings_test::read_ok;
using settings_test::written;

TEST(AudioSegmentJson, Reading) {
  AudioTrackSegment expected;
  expected.start = 1;
  expected.end = 3;
  expected.path = "music/intro.m4a";
  EXPECT_EQ(read_ok<AudioTrackSegment>(R"({"start": 1, "end": 3, "path": "music/intro.m4a"})"), expected);
  EXPECT_EQ(read_ok<AudioTrackSegment>(R"({"start": 1, "end": 3, "path": "music/intro.m4a", "name": null,
                                          "duration": null})"),
            expected);
  EXPECT_EQ(read_ok<AudioTrackSegment>(R"([1, 3, 0, "music/intro.m4a"])"), expected);
  EXPECT_FALSE(read_ok<AudioTrackSegment>(R"({"start": 1, "end": 3, "path": "a", "enabled": false})").enabled);
  EXPECT_EQ(read_ok<AudioTrackSegment>(R"([1, 3, 4294967295, "a", "n"])").name, "n");
  const ErrorCase cases[] = {
      {R"({"end": 3, "track": 1})", "missing field `start` at line 1 column 22"},
      {R"({"start": 0, "end": 3})", "missing field `path` at line 1 column 22"},
      {R"({"start": 0, "end": 3, "path": null})", "invalid type: null, expected a string at line 1 column 35"},
      {"[]", "invalid length 0, expected struct AudioTrackSegment with 11 elements at line 1 column 2"},
      {"[1]", "invalid length 1, expected struct AudioTrackSegment with 11 elements at line 1 column 3"},
      {"[1, 2]", "invalid length 3, expected struct AudioTrackSegment with 11 elements at line 1 column 6"},
      {"[1, 2, 0]", "invalid length 3, expected struct AudioTrackSegment with 11 elements at line 1 column 9"},
      {R"([1, 2, 4294967296, "a"])", "invalid value: integer `4294967296`, expected u32 at line 1 column 17"},
      {R"([1, 2, -1, "a"])", "invalid value: integer `-1`, expected u32 at line 1 column 9"},
      {R"([1, 2, 1.5, "a"])", "invalid type: floating point `1.5`, expected u32 at line 1 column 10"},
      {R"([1, 2, 0, "a", null, true, 0, 0, 0, 0, null, 1])", "trailing characters at line 1 column 46"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<AudioTrackSegment>(c.text), c.error) << c.text;
}

TEST(AudioSegmentJson, Writing) {
  AudioTrackSegment a;
  a.start = 1;
  a.end = 3;
  a.path = "intro.m4a";
  EXPECT_EQ(written(a), R"({
  "start": 1.0,
  "end": 3.0,
  "track": 0,
  "path": "intro.m4a",
  "name": null,
  "enabled": true,
  "trimStart": 0.0,
  "volumeDb": 0.0,
  "fadeIn": 0.0,
  "fadeOut": 0.0,
  "duration": null
})");
  a.name = "Intro";
  a.track = 2;
  a.trim_start = 0.5;
  a.volume_db = -6.5F;
  a.fade_in = 0.25;
  a.fade_out = 1;
  a.duration = 12.75;
  a.enabled = false;
  EXPECT_EQ(read_ok<AudioTrackSegment>(written(a)), a);
}

TEST(AudioSegment, ResolvedPath) {
  AudioTrackSegment a;
  a.path = "/srv/audio/a.m4a";
  EXPECT_EQ(a.resolved_path("/rec/p.rix"), "/srv/audio/a.m4a");
  a.path = "audio/a.m4a";
  EXPECT_EQ(a.resolved_path("/rec/p.rix"), "/rec/p.rix/audio/a.m4a");
}
