#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "rix/project/timeline_json.h"
#include "rix/project/timeline_queries.h"

#include "settings_test_util.h"
#include "track_test_util.h"

using namespace rix::project;
using settings_test::read_ok;
using settings_test::written;
using track_test::clip;
using track_test::describe;

TEST(TimelineSegmentJson, MissingOptionalKeysAndArrayForm) {
  for (const char* text : {R"({"timescale": 1, "start": 0, "end": 5})", "[0, 1, 0, 5]"}) {
    const auto clip = read_ok<TimelineSegment>(text);
    EXPECT_EQ(clip.recording_segment, 0u);
    EXPECT_EQ(clip.timescale, 1.0);
    EXPECT_EQ(clip.start, 0.0);
    EXPECT_EQ(clip.end, 5.0);
    EXPECT_FALSE(clip.name || clip.speed_audio_mode || clip.volume || clip.hide_cursor) << text;
  }
  const auto full = read_ok<TimelineSegment>(R"({"end": 2, "start": 1, "timescale": 0.5, "recordingSegment": 3,
      "name": "Intro", "speedAudioMode": "maintainPitch", "volume": 0.8, "hideCursor": true, "extra": [1, {}]})");
  EXPECT_EQ(full, (TimelineSegment{3, 0.5, 1.0, 2.0, "Intro", ClipSpeedAudioMode::MaintainPitch, 0.8, true}));
  const auto nulls = read_ok<TimelineSegment>(R"([1, 2, 0, 4, null, {"mute": null}, null, null])");
  EXPECT_EQ(nulls, (TimelineSegment{1, 2.0, 0.0, 4.0, {}, ClipSpeedAudioMode::Mute, {}, {}}));
}

TEST(TimelineJson, ReadErrors) {
  struct Case {
    const char* what;
    std::string error;
    std::string text;
  };
  const Case cases[] = {
      {"clip array without values",
       "invalid length 1, expected struct TimelineSegment with 8 elements at line 1 column 2", "[]"},
      {"clip without timescale, start, end", "missing field `timescale` at line 1 column 2", "{}"},
      {"clip without start, end", "missing field `start` at line 1 column 16", R"({"timescale": 1})"},
      {"speed mode in the wrong case",
       "unknown variant `Mute`, expected one of `mute`, `maintainPitch`, `matchSpeed` at line 1 column 63",
       R"({"timescale": 1, "start": 0, "end": 5, "speedAudioMode": "Mute"})"},
      {"negative recording segment", "invalid value: integer `-1`, expected u32 at line 1 column 23",
       R"({"recordingSegment": -1, "timescale": 1, "start": 0, "end": 5})"},
      {"recording segment past u32", "invalid value: integer `4294967296`, expected u32 at line 1 column 31",
       R"({"recordingSegment": 4294967296, "timescale": 1, "start": 0, "end": 5})"},
      {"fractional recording segment", "invalid type: floating point `1.5`, expected u32 at line 1 column 24",
       R"({"recordingSegment": 1.5, "timescale": 1, "start": 0, "end": 5})"},
      {"string start", "invalid type: string \"0\", expected f64 at line 1 column 29",
       R"({"timescale": 1, "start": "0", "end": 5})"},
      {"repeated key", "duplicate field `start` at line 1 column 36",
       R"({"timescale": 1, "start": 0, "start": 1, "end": 5})"},
  };
  for (const auto& c : cases) EXPECT_EQ(settings_test::error_of<TimelineSegment>(c.text), c.error) << c.what;

  const Case transitions[] = {
      {"no transition kind",
       "unknown variant `none`, expected `cross-fade` or `fade-through-black` at line 1 column 34",
       R"({"segmentIndex": 1, "type": "none", "duration": 1})"},
      {"no index", "missing field `segmentIndex` at line 1 column 37", R"({"type": "cross-fade", "duration": 1})"},
      {"no type", "missing field `type` at line 1 column 34", R"({"segmentIndex": 1, "duration": 1})"},
      {"no duration", "missing field `duration` at line 1 column 41", R"({"segmentIndex": 1, "type": "cross-fade"})"},
      {"short array", "invalid length 2, expected struct ClipTransition with 3 elements at line 1 column 17",
       R"([1, "cross-fade"])"},
      {"kind as a number", "expected value at line 1 column 29", R"({"segmentIndex": 1, "type": 1, "duration": 1})"},
  };
  for (const auto& c : transitions) EXPECT_EQ(settings_test::error_of<ClipTransition>(c.text), c.error) << c.what;

  const Case timelines[] = {
      {"no zoom segments", "missing field `zoomSegments` at line 1 column 16", R"({"segments": []})"},
      {"no clips", "missing field `segments` at line 1 column 20", R"({"zoomSegments": []})"},
      {"null list", "invalid type: null, expected a sequence at line 1 column 58",
       R"({"segments": [], "zoomSegments": [], "sceneSegments": null})"},
      {"bad clip inside", "missing field `start` at line 1 column 30",
       R"({"segments": [{"timescale": 1}], "zoomSegments": []})"},
      {"bad transition inside",
       "unknown variant `none`, expected `cross-fade` or `fade-through-black` at line 1 column 63",
       R"({"segments": [], "zoomSegments": [], "transitions": [[1, "none", 0.5]]})"},
      {"array without values",
       "invalid length 0, expected struct TimelineConfiguration with 12 elements at line 1 column 2", "[]"},
      {"array without zoom segments",
       "invalid length 2, expected struct TimelineConfiguration with 12 elements at line 1 column 8", "[[], []]"},
      {"timeline of another kind",
       "invalid type: string \"x\", expected struct TimelineConfiguration at line 1 column 3", R"("x")"},
  };
  for (const auto& c : timelines) EXPECT_EQ(settings_test::error_of<TimelineConfiguration>(c.text), c.error) << c.what;
}

TEST(TimelineJson, TransitionsAreOrderedOnePerBoundary) {
  const auto timeline = read_ok<TimelineConfiguration>(R"({"segments": [], "zoomSegments": [], "transitions": [
      {"segmentIndex": 3, "type": "cross-fade", "duration": 0.5},
      {"segmentIndex": 1, "type": "fade-through-black", "duration": 10},
      {"segmentIndex": 3, "type": "fade-through-black", "duration": 0.25},
      {"segmentIndex": 0, "type": "cross-fade", "duration": -1}]})");
  // Read as stored: no clamping, index 0 kept, the later entry for 3 wins.
  EXPECT_EQ(timeline.transitions, (std::vector<ClipTransition>{
                                      {0, ClipTransitionType::CrossFade, -1.0},
                                      {1, ClipTransitionType::FadeThroughBlack, 10.0},
                                      {3, ClipTransitionType::FadeThroughBlack, 0.25},
                                  }));
}

TEST(ClipConfigurationJson, DefaultsAndSnakeCaseOffsets) {
  EXPECT_EQ(read_ok<ClipConfiguration>("{}"), ClipConfiguration{});
  EXPECT_EQ(read_ok<ClipConfiguration>("[]"), ClipConfiguration{});
  EXPECT_EQ(written(ClipConfiguration{}),
            "{\n  \"index\": 0,\n  \"offsets\": {\n    \"camera\": 0.0,\n    \"mic\": 0.0,\n    \"system_audio\": 0.0\n"
            "  },\n  \"offsetsAutoCalculated\": false\n}");
  const auto c = read_ok<ClipConfiguration>(
      R"({"index": 2, "offsets": {"camera": 0.1, "mic": -0.25, "systemAudio": 3}, "offsetsAutoCalculated": true})");
  EXPECT_EQ(c.index, 2u);
  EXPECT_EQ(c.offsets, (ClipOffsets{0.1F, -0.25F, 0.0F}));  // the camelCase key is not the system-audio offset
  EXPECT_TRUE(c.offsets_auto_calculated);
  EXPECT_EQ(settings_test::error_of<ClipConfiguration>(R"({"offsets": null})"),
            "invalid type: null, expected struct ClipOffsets at line 1 column 16");
}

TEST(TimelineJson, MinimalTimelineWritesEveryAlwaysList) {
  const auto timeline = read_ok<TimelineConfiguration>(R"({"segments": [], "zoomSegments": []})");
  EXPECT_EQ(timeline, TimelineConfiguration{});
  EXPECT_EQ(written(timeline),
            "{\n"
            "  \"segments\": [],\n"
            "  \"zoomSegments\": [],\n"
            "  \"sceneSegments\": [],\n"
            "  \"maskSegments\": [],\n"
            "  \"textSegments\": [],\n"
            "  \"captionSegments\": [],\n"
            "  \"keyboardSegments\": [],\n"
            "  \"audioSegments\": [],\n"
            "  \"camera3dSegments\": []\n"
            "}");
  // A list kind this version does not know is skipped.
  EXPECT_EQ(
      read_ok<TimelineConfiguration>(R"({"segments": [], "futureSegments": [{"a": [1, 2]}], "zoomSegments": []})"),
      TimelineConfiguration{});
}

TEST(TimelineJson, ClipOmissionsOnWriting) {
  EXPECT_EQ(
      written(TimelineSegment{0, 1.0, 0.0, 5.0, {}, {}, {}, {}}),
      "{\n  \"recordingSegment\": 0,\n  \"timescale\": 1.0,\n  \"start\": 0.0,\n  \"end\": 5.0,\n  \"name\": null\n}");
  EXPECT_EQ(
      written(TimelineSegment{1, 2.0, 0.5, 4.25, "A", ClipSpeedAudioMode::MatchSpeed, 0.5, false}),
      "{\n  \"recordingSegment\": 1,\n  \"timescale\": 2.0,\n  \"start\": 0.5,\n  \"end\": 4.25,\n"
      "  \"name\": \"A\",\n  \"speedAudioMode\": \"matchSpeed\",\n  \"volume\": 0.5,\n  \"hideCursor\": false\n}");
}

TEST(TimelineJson, ArrayFormDefaultsTheOtherLists) {
  EXPECT_EQ(read_ok<TimelineConfiguration>("[[], [], []]"), TimelineConfiguration{});
  const auto t = read_ok<TimelineConfiguration>(R"([[[0, 1, 0, 2]], [[1, "cross-fade", 0.5]], [], [[0, 1]]])");
  EXPECT_EQ(t.segments.size(), 1u);
  EXPECT_EQ(t.transitions.size(), 1u);
  EXPECT_EQ(t.scene_segments.size(), 1u);
}

TEST(TimelineJson, FullTimelineRoundTrip) {
  TimelineConfiguration t;
  t.segments = {{0, 1.0, 0.0, 2.5, "One", {}, {}, true}, {1, 2.0, 1.0, 4.0, {}, {}, {}, {}}};
  t.transitions = {{1, ClipTransitionType::FadeThroughBlack, 0.5}};
  t.zoom_segments = {{0.5, 1.5, 2.0, ZoomAuto{}, GlideDirection::Up, 0.5, false, 0.25}};
  t.scene_segments = {{1.0, 2.0, SceneMode::CameraOnly, {}, 0.3, 0.3}};
  t.camera3d_segments = {{0.0, 1.0}};
  const std::string text = written(t);
  const std::string head =
      "{\n"
      "  \"segments\": [\n"
      "    {\n"
      "      \"recordingSegment\": 0,\n"
      "      \"timescale\": 1.0,\n"
      "      \"start\": 0.0,\n"
      "      \"end\": 2.5,\n"
      "      \"name\": \"One\",\n"
      "      \"hideCursor\": true\n"
      "    },\n"
      "    {\n"
      "      \"recordingSegment\": 1,\n"
      "      \"timescale\": 2.0,\n"
      "      \"start\": 1.0,\n"
      "      \"end\": 4.0,\n"
      "      \"name\": null\n"
      "    }\n"
      "  ],\n"
      "  \"transitions\": [\n"
      "    {\n"
      "      \"segmentIndex\": 1,\n"
      "      \"type\": \"fade-through-black\",\n"
      "      \"duration\": 0.5\n"
      "    }\n"
      "  ],\n"
      "  \"zoomSegments\": [\n"
      "    {\n"
      "      \"start\": 0.5,\n"
      "      \"end\": 1.5,\n"
      "      \"amount\": 2.0,\n"
      "      \"mode\": \"auto\",\n"
      "      \"glideDirection\": \"up\",\n"
      "      \"glideSpeed\": 0.5,\n"
      "      \"instantAnimation\": false,\n"
      "      \"edgeSnapRatio\": 0.25\n"
      "    }\n"
      "  ],\n"
      "  \"sceneSegments\": [\n"
      "    {\n"
      "      \"start\": 1.0,\n"
      "      \"end\": 2.0,\n"
      "      \"mode\": \"cameraOnly\",\n"
      "      \"splitLayout\": null,\n"
      "      \"transitionIn\": 0.3,\n"
      "      \"transitionOut\": 0.3\n"
      "    }\n"
      "  ],\n"
      "  \"maskSegments\": [],\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_EQ(read_ok<TimelineConfiguration>(text), t);

  // Every list of the other kinds in its place: the written top-level keys
  // follow the record's order, and the text reads back to the same timeline.
  t.mask_segments.resize(1);
  t.text_segments.resize(1);
  t.caption_segments.resize(1);
  t.keyboard_segments.resize(1);
  t.audio_segments.resize(1);
  t.style_segments.resize(1);
  t.image_segments.resize(1);
  const std::string all = written(t);
  std::size_t at = 0;
  for (const char* key :
       {"segments", "transitions", "zoomSegments", "sceneSegments", "maskSegments", "textSegments", "captionSegments",
        "keyboardSegments", "audioSegments", "styleSegments", "imageSegments", "camera3dSegments"}) {
    const std::size_t next = all.find(std::string("\n  \"") + key + "\": [", at);
    ASSERT_NE(next, std::string::npos) << key;
    at = next + 1;
  }
  EXPECT_EQ(read_ok<TimelineConfiguration>(all), t);
}

// An edit may add transitions in any order and give one boundary twice; the
// list then means what it means once saved and read back (sorted, the last
// entry of a boundary kept): the same length, starts and pictures.
TEST(TimelineTransitions, OutOfOrderListMeansWhatItsSavedFormMeans) {
  TimelineConfiguration t;
  t.segments = {clip(0, 4), clip(10, 14), clip(20, 28, 2.0), clip(30, 34)};
  t.segments[1].hide_cursor = true;
  t.text_segments = {track_test::fullscreen_card(6, 7)};
  t.transitions.push_back({3, ClipTransitionType::FadeThroughBlack, 0.5});
  t.transitions.push_back({1, ClipTransitionType::FadeThroughBlack, 0.3});
  t.transitions.push_back({2, ClipTransitionType::CrossFade, 1.0});
  t.transitions.push_back({1, ClipTransitionType::CrossFade, 1.0});

  const auto reread = read_ok<TimelineConfiguration>(written(t));
  ASSERT_EQ(reread.transitions, (std::vector<ClipTransition>{{1, ClipTransitionType::CrossFade, 1.0},
                                                             {2, ClipTransitionType::CrossFade, 1.0},
                                                             {3, ClipTransitionType::FadeThroughBlack, 0.5}}));
  EXPECT_EQ(duration(reread), 14.5);
  EXPECT_EQ(duration(t), duration(reread));
  EXPECT_EQ(clip_timeline_starts(t), clip_timeline_starts(reread));
  for (std::size_t i = 0; i <= t.segments.size(); ++i) {
    EXPECT_EQ(effective_transition(t, i), effective_transition(reread, i)) << i;
  }
  for (double x = -0.25; x < 15.0; x += 0.125) {
    EXPECT_EQ(describe(get_frame_mapping(t, x), t.segments), describe(get_frame_mapping(reread, x), reread.segments))
        << x;
    EXPECT_EQ(cursor_visibility_at(t, x), cursor_visibility_at(reread, x)) << x;
  }
}
