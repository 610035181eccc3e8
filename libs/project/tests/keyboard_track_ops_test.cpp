#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "rix/project/keyboard_track_ops.h"

#include "track_test_util.h"
#include "rix/test_support/result.h"

using namespace rix::project;
namespace fs = std::filesystem;
using namespace track_test;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TimelineConfiguration timeline(std::vector<TimelineSegment> clips) {
  TimelineConfiguration tl;
  tl.segments = std::move(clips);
  return tl;
}

KeyboardTrackSegment segment_abc() {
  KeyboardTrackSegment s;
  s.id = "kb-edit-0-kb-1";
  s.start = 2.0;
  s.end = 4.0;
  s.display_text = "abc";
  s.keys = {{"a", 0.0}, {"b", 500.0}, {"c", 1500.0}};
  s.color_override = "#FF0000";
  return s;
}

}  // namespace

TEST(KeyboardTrackOps, StartOffset) {
  struct Case {
    const char* what;
    std::optional<double> display;
    std::optional<std::optional<double>> camera, mic, system_audio;  // outer: track present
    double expected;
  };
  const Case cases[] = {
      {"display without a start", std::nullopt, {}, {}, {}, 0.0},
      {"display only", 1.5, {}, {}, {}, 1.5},
      {"latest start wins", 1.0, 2.0, 1.5, 0.5, 2.0},
      {"a present track without a start", 1.0, 2.0, std::optional<double>{}, {}, 0.0},
      {"NaN display start", kNaN, 2.0, {}, {}, 2.0},
      {"NaN track start", 3.0, {}, {}, kNaN, 3.0},
  };
  for (const auto& c : cases) {
    MultipleSegment s;
    s.display.start_time = c.display;
    if (c.camera) s.camera = VideoMeta{"camera.mp4", 30, *c.camera, {}};
    if (c.mic) s.mic = AudioMeta{"mic.ogg", *c.mic, {}, {}};
    if (c.system_audio) s.system_audio = AudioMeta{"system.ogg", *c.system_audio, {}, {}};
    EXPECT_EQ(segment_start_offset(s), c.expected) << c.what;
  }
}

TEST(KeyboardTrackOps, PressesMappedThroughClipSpeedAndOffset) {
  // Clip 2..6 s at speed 2 with start offset 0.5: event seconds 2.5..6.5.
  const SegmentKeyboardData data[] = {
      {{down("a", 3000), up("a", 3050), down("c", 6250), down("d", 6500), down("z", 2000)}, 0.5}};
  const auto segs = generate_timeline_keyboard_segments(data, timeline({clip(2, 6, 2.0)}), keyboard_settings());
  // a lands at 0.25 s; c at 1.875 s, its linger cut at the clip's end (2 s);
  // d (at the clip's end) and z (before it) are left out.
  EXPECT_EQ(captions(segs),
            (std::vector<Caption>{{"kb-edit-0-kb-1", 0.25, 0.75, "a"}, {"kb-edit-0-kb-2", 1.875, 2.0, "c"}}));
  ASSERT_EQ(segs[0].keys.size(), 1u);
  EXPECT_EQ(segs[0].keys[0], (KeyPressDisplay{"a", 0.0}));
}

TEST(KeyboardTrackOps, TransitionsSkippedClipsAndMissingData) {
  auto tl = timeline({clip(0, 4), clip(0, 4, 1.0, 1), clip(5, 5), clip(0, 2, 1.0, 2), clip(0, 2, 1.0, 9)});
  tl.transitions = {{1, ClipTransitionType::CrossFade, 1.0}};
  const SegmentKeyboardData data[] = {
      {{}, 0.0},
      {{down("x", 0), down("y", 2000)}, 0.0},
      {{down("q", 1000), down("w", kNaN), down("v", std::numeric_limits<double>::infinity())}, 0.0},
  };
  // Clip 1 starts at 3 s (the transition); clip 2 is empty and skipped;
  // clip 3 starts at 7 s; clip 4 has no keyboard data.
  EXPECT_EQ(
      captions(generate_timeline_keyboard_segments(data, tl, keyboard_settings())),
      (std::vector<Caption>{
          {"kb-edit-1-kb-1", 3.0, 3.5, "x"}, {"kb-edit-1-kb-2", 5.0, 5.5, "y"}, {"kb-edit-3-kb-1", 8.0, 8.5, "q"}}));
  // A non-finite start offset places nothing.
  const SegmentKeyboardData lost[] = {{{down("x", 0)}, kNaN}};
  EXPECT_TRUE(generate_timeline_keyboard_segments(lost, timeline({clip(0, 4)}), keyboard_settings()).empty());
}

TEST(KeyboardTrackOps, HoldWindows) {
  auto tl = timeline({clip(0, 5), clip(0, 5, 1.0, 1)});
  tl.text_segments = {fullscreen_card(5, 7)};
  const SegmentKeyboardData data[] = {{{down("a", 4750)}, 0.0}, {{down("b", 0)}, 0.0}};
  // Clip 0's caption is cut at timeline 5 (not pushed past the window that
  // starts there); clip 1's press at timeline 5 lands after the window.
  EXPECT_EQ(captions(generate_timeline_keyboard_segments(data, tl, keyboard_settings())),
            (std::vector<Caption>{{"kb-edit-0-kb-1", 4.75, 5.0, "a"}, {"kb-edit-1-kb-1", 7.0, 7.5, "b"}}));
}

TEST(KeyboardTrackOps, CaptionStartingAtClipEndIsDropped) {
  // At speed 3 the press at 7 ms maps, after rounding, onto the clip's end.
  auto quick = keyboard_settings();
  quick.grouping_threshold_ms = 1;
  const SegmentKeyboardData data[] = {{{down("b", 0), down("a", 7)}, 0.0}};
  const auto segs =
      generate_timeline_keyboard_segments(data, timeline({clip(0, std::nextafter(0.007, 1.0), 3.0)}), quick);
  ASSERT_EQ(segs.size(), 1u);
  EXPECT_EQ(segs[0].display_text, "b");
}

TEST(KeyboardTrackOps, ModifierHeldBeforeClipIsCarriedIn) {
  const SegmentKeyboardData data[] = {{{down("LMeta", 500), down("c", 1250), up("LMeta", 1300)}, 0.0}};
  const auto segs = generate_timeline_keyboard_segments(data, timeline({clip(1, 3)}), keyboard_settings());
  ASSERT_EQ(segs.size(), 1u);
  EXPECT_EQ(segs[0].display_text, "\u2318C");
  EXPECT_EQ(segs[0].start, 0.25);
  // Released before the clip: nothing carried, c is typed text.
  const SegmentKeyboardData released[] = {{{down("LMeta", 500), up("LMeta", 800), down("c", 1250)}, 0.0}};
  EXPECT_EQ(captions(generate_timeline_keyboard_segments(released, timeline({clip(1, 3)}), keyboard_settings())),
            (std::vector<Caption>{{"kb-edit-0-kb-1", 0.25, 0.75, "c"}}));
  // A clip without presses of its own gets nothing from the held modifier.
  const SegmentKeyboardData alone[] = {{{down("LMeta", 500)}, 0.0}};
  EXPECT_TRUE(generate_timeline_keyboard_segments(alone, timeline({clip(1, 3)}), keyboard_settings()).empty());
}

class KeyboardFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("rix-kbtrack-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write_presses(const std::string& relative, std::vector<KeyPressEvent> presses) {
    fs::create_directories((dir_ / relative).parent_path());
    ASSERT_TRUE(KeyboardEvents{std::move(presses)}.write_to_file(dir_ / relative));
  }

  MultipleSegment segment(const std::string& folder, std::optional<double> start = 0.0) {
    MultipleSegment s;
    s.display.path = folder + "/display.mp4";
    s.display.start_time = start;
    return s;
  }

  RecordingMeta studio(std::vector<MultipleSegment> segments) {
    RecordingMeta meta;
    meta.project_path = dir_;
    meta.inner = std::make_shared<StudioRecordingMeta>(MultipleSegments{std::move(segments), CursorMetaMap{}, {}});
    return meta;
  }

  fs::path dir_;
};

TEST_F(KeyboardFilesTest, ProjectGenerationReadsEachSegment) {
  write_presses("segments/segment-0/keyboard.bin", {down("a", 1000)});
  write_presses("kb/third.bin", {down("c", 1500)});
  auto third = segment("segments/segment-2", 0.5);
  third.keyboard = "kb/third.bin";
  const auto meta = studio({segment("segments/segment-0"), segment("segments/segment-1"), third});

  const auto data = recording_keyboard_data(meta);
  ASSERT_OK(data);
  ASSERT_EQ(data->size(), 3u);
  EXPECT_EQ((*data)[0].presses, (std::vector<KeyPressEvent>{down("a", 1000)}));
  EXPECT_TRUE((*data)[1].presses.empty());
  EXPECT_EQ((*data)[2].start_offset, 0.5);
  EXPECT_EQ(recording_start_offsets(meta), (std::vector<double>{0.0, 0.0, 0.5}));

  const auto tl = timeline({clip(0, 2), clip(0, 2, 1.0, 1), clip(0, 2, 1.0, 2)});
  const auto segs = generate_project_keyboard_segments(meta, tl, keyboard_settings());
  ASSERT_OK(segs);
  EXPECT_EQ(captions(*segs),
            (std::vector<Caption>{{"kb-edit-0-kb-1", 1.0, 1.5, "a"}, {"kb-edit-2-kb-1", 5.0, 5.5, "c"}}));
}

TEST_F(KeyboardFilesTest, UnreadableFileIsTheError) {
  fs::create_directories(dir_ / "segments/segment-0");
  std::ofstream(dir_ / "segments/segment-0/keyboard.bin") << "RXKB01";
  const auto meta = studio({segment("segments/segment-0")});
  const auto segs = generate_project_keyboard_segments(meta, timeline({clip(0, 2)}), keyboard_settings());
  ASSERT_FALSE(segs);
  EXPECT_TRUE(segs.error().display().starts_with("Failed to parse keyboard events binary payload: "))
      << segs.error().display();

  // A keyboard path that names no file fails too.
  auto named = segment("segments/segment-0");
  named.keyboard = "missing.bin";
  const auto missing = recording_keyboard_data(studio({named}));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().display().starts_with("Failed to open keyboard events file: "))
      << missing.error().display();

  // A keyboard path that leaves the recording folder is refused, not read.
  named.keyboard = "../outside.bin";
  EXPECT_FALSE(recording_keyboard_data(studio({named})));
}

TEST_F(KeyboardFilesTest, RecordingNotMadeOfSegmentsHasNoTrack) {
  RecordingMeta instant;
  instant.project_path = dir_;
  instant.inner = InstantRecordingMeta{InstantComplete{30, {}}};
  RecordingMeta single;
  single.project_path = dir_;
  single.inner = std::make_shared<StudioRecordingMeta>(SingleSegment{});
  for (const auto* meta : {&instant, &single}) {
    const auto segs = generate_project_keyboard_segments(*meta, timeline({clip(0, 2)}), keyboard_settings());
    ASSERT_TRUE(segs);
    EXPECT_TRUE(segs->empty());
  }
}

TEST(KeyboardTrackOps, RippleDelete) {
  struct Case {
    const char* what;
    double from, to, shift;
    bool kept;
    double start, end;
    std::string text;
    std::vector<KeyPressDisplay> keys;
  };
  const Case cases[] = {
      {"range after", 5, 6, 1, true, 2, 4, "abc", {{"a", 0}, {"b", 500}, {"c", 1500}}},
      {"range before", 0, 1, 1, true, 1, 3, "abc", {{"a", 0}, {"b", 500}, {"c", 1500}}},
      {"range covers it", 1, 5, 4, false, 2, 4, "abc", {{"a", 0}, {"b", 500}, {"c", 1500}}},
      {"range inside", 2.25, 2.75, 0.5, true, 2, 3.5, "ac", {{"a", 0}, {"c", 1000}}},
      {"range over the start", 1, 2.25, 1.25, true, 1, 2.75, "bc", {{"b", 250}, {"c", 1250}}},
      {"range over the end", 3.75, 5, 1.25, true, 2, 3.75, "abc", {{"a", 0}, {"b", 500}, {"c", 1500}}},
      {"every key removed", 1.75, 3.75, 2, false, 1.75, 2, "", {}},
  };
  for (const auto& c : cases) {
    auto s = segment_abc();
    EXPECT_EQ(ripple_delete(s, c.from, c.to, c.shift), c.kept) << c.what;
    if (c.kept || std::string_view(c.what) == "every key removed") {
      EXPECT_EQ(s.start, c.start) << c.what;
      EXPECT_EQ(s.end, c.end) << c.what;
      EXPECT_EQ(s.display_text, c.text) << c.what;
      EXPECT_EQ(s.keys, c.keys) << c.what;
      EXPECT_EQ(s.color_override, "#FF0000") << c.what;
    }
  }

  // Fewer characters than keys (a Backspace ate one): dropped as soon as a
  // key falls in the range, untouched otherwise.
  auto short_text = segment_abc();
  short_text.display_text = "ac";
  auto moved = short_text;
  EXPECT_FALSE(ripple_delete(short_text, 2.25, 2.75, 0.5));
  EXPECT_EQ(short_text.display_text, "ac");
  EXPECT_TRUE(ripple_delete(moved, 0, 1, 1));
  EXPECT_EQ(moved.start, 1.0);

  // Characters are whole Unicode scalars.
  auto symbols = segment_abc();
  symbols.display_text = "\u2318\u23CEz";
  EXPECT_TRUE(ripple_delete(symbols, 2.25, 2.75, 0.5));
  EXPECT_EQ(symbols.display_text, "\u2318z");
}

TEST(KeyboardTrackOps, SplitAt) {
  const auto s = segment_abc();
  for (double t : {2.0, 4.0, kNaN, 1.0, 3.75}) EXPECT_FALSE(split_at(s, t)) << t;

  const auto halves = split_at(s, 3.0);
  ASSERT_TRUE(halves);
  const auto& [left, right] = *halves;
  EXPECT_EQ(left.id, s.id);
  EXPECT_EQ(right.id, s.id);
  EXPECT_EQ(left.start, 2.0);
  EXPECT_EQ(left.end, 3.0);
  EXPECT_EQ(left.display_text, "ab");
  EXPECT_EQ(left.keys, (std::vector<KeyPressDisplay>{{"a", 0}, {"b", 500}}));
  EXPECT_EQ(right.start, 3.0);
  EXPECT_EQ(right.end, 4.0);
  EXPECT_EQ(right.display_text, "c");
  EXPECT_EQ(right.keys, (std::vector<KeyPressDisplay>{{"c", 500}}));
  EXPECT_EQ(right.color_override, "#FF0000");

  auto no_keys = s;
  no_keys.keys.clear();
  const auto copies = split_at(no_keys, 3.0);
  ASSERT_TRUE(copies);
  EXPECT_EQ(copies->first.display_text, "abc");
  EXPECT_EQ(copies->second.display_text, "abc");

  auto mismatch = s;
  mismatch.display_text = "ab";
  EXPECT_FALSE(split_at(mismatch, 3.0));
}
