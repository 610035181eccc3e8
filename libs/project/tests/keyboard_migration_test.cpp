#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "rix/project/keyboard_grouping.h"
#include "rix/project/keyboard_migration.h"

#include "track_test_util.h"

using namespace rix::project;
namespace fs = std::filesystem;
using namespace track_test;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

KeyboardTrackSegment seg(std::string id, double start, double end, std::string text = "a",
                         std::vector<KeyPressDisplay> keys = {{"a", 0.0}}) {
  KeyboardTrackSegment s;
  s.id = std::move(id);
  s.start = start;
  s.end = end;
  s.display_text = std::move(text);
  s.keys = std::move(keys);
  return s;
}

std::optional<TimelineConfiguration> timeline(std::vector<TimelineSegment> clips,
                                              std::vector<KeyboardTrackSegment> track) {
  TimelineConfiguration tl;
  tl.segments = std::move(clips);
  tl.keyboard_segments = std::move(track);
  return tl;
}

using Data = std::optional<std::vector<SegmentKeyboardData>>;

// Presses that group into three segments: the word "hi", the shortcut "⌘C" and a lone space.
const std::vector<KeyPressEvent> kPresses = {
    down("h", 1000),     up("h", 1080),   down("i", 1200), up("i", 1260),     down("Space", 1300), up("Space", 1350),
    down("LMeta", 3000), down("c", 3100), up("c", 3150),   up("LMeta", 3200), down("Space", 5000),
};

}  // namespace

TEST(KeyboardMigration, SegmentsMatch) {
  const auto base = seg("kb-1", 1.0, 2.0, "ab", {{"a", 0}, {"b", 100}});
  struct Case {
    const char* what;
    KeyboardTrackSegment other;
    bool match;
  };
  auto shifted = base;
  shifted.start += 1e-7;
  shifted.end -= 1e-7;
  auto moved = base;
  moved.start += 1e-5;
  auto key_close = base;
  key_close.keys[1].time_offset += 0.0005;
  auto key_far = base;
  key_far.keys[1].time_offset += 0.002;
  auto key_name = base;
  key_name.keys[1].key = "B";
  auto text = base;
  text.display_text = "aB";
  auto id = base;
  id.id = "kb-2";
  auto nan = base;
  nan.end = kNaN;
  auto fewer_keys = base;
  fewer_keys.keys.pop_back();
  auto styled = base;
  styled.color_override = "#00FF00";
  const Case cases[] = {
      {"equal", base, true},
      {"times within 1e-6", shifted, true},
      {"time off by 1e-5", moved, false},
      {"offset within 0.001", key_close, true},
      {"offset off by 0.002", key_far, false},
      {"key name", key_name, false},
      {"text", text, false},
      {"id", id, false},
      {"NaN", nan, false},
      {"key count", fewer_keys, false},
      {"overrides ignored", styled, true},
  };
  const std::vector<KeyboardTrackSegment> a{base};
  for (const auto& c : cases) {
    const std::vector<KeyboardTrackSegment> b{c.other};
    EXPECT_EQ(keyboard_segments_match(a, b), c.match) << c.what;
  }
  EXPECT_FALSE(keyboard_segments_match(a, {}));
  EXPECT_TRUE(keyboard_segments_match({}, {}));
}

TEST(KeyboardMigration, RippleDeleteSegmentTimes) {
  std::vector<KeyboardTrackSegment> list = {
      seg("before", 0, 1),     seg("after", 5, 6),        seg("inside", 2, 3),
      seg("over-end", 1, 2.5), seg("over-start", 2.5, 5), seg("around", 1, 5),
  };
  ripple_delete_segment_times(list, 2, 4, 2);
  EXPECT_EQ(captions(list), (std::vector<Caption>{{"before", 0, 1, "a"},
                                                  {"after", 3, 4, "a"},
                                                  {"over-end", 1, 2, "a"},
                                                  {"over-start", 2, 3, "a"},
                                                  {"around", 1, 3, "a"}}));
  // Keys are not touched.
  EXPECT_EQ(list[1].keys, (std::vector<KeyPressDisplay>{{"a", 0.0}}));
}

TEST(KeyboardMigration, NewFormTracksAreLeftAlone) {
  const Data data = std::vector<SegmentKeyboardData>{{kPresses, 0.0}};
  for (const auto& track : {std::vector<KeyboardTrackSegment>{}, {seg("kb-edit-0-kb-1", 7, 8)}}) {
    auto tl = timeline({clip(0, 10)}, track);
    const auto before = tl;
    synchronize_legacy_keyboard(data, std::vector<double>{0.0}, keyboard_settings(), tl);
    EXPECT_EQ(tl, before);
  }
  std::optional<TimelineConfiguration> none;
  synchronize_legacy_keyboard(data, std::vector<double>{0.0}, keyboard_settings(), none);
  EXPECT_FALSE(none);
}

TEST(KeyboardMigration, UntouchedTrackIsRegeneratedKeepingOverrides) {
  const std::vector<SegmentKeyboardData> entries{{kPresses, 0.0}};
  auto old = group_key_events(kPresses, keyboard_settings());
  ASSERT_EQ(captions(old), (std::vector<Caption>{
                               {"kb-1", 1.0, 1.8, "hi"}, {"kb-2", 3.1, 3.6, "\u2318C"}, {"kb-3", 5.0, 5.5, "\u2423"}}));
  old[2].color_override = "#123456";
  old[2].uppercase_override = false;
  old[0].start += 5e-7;  // within the tolerance

  auto tl = timeline({clip(0, 4), clip(4.5, 6)}, old);
  synchronize_legacy_keyboard(Data(entries), std::vector<double>{0.0}, keyboard_settings(), tl);
  EXPECT_EQ(captions(tl->keyboard_segments), (std::vector<Caption>{{"kb-edit-0-kb-1", 1.0, 1.8, "hi"},
                                                                   {"kb-edit-0-kb-2", 3.1, 3.6, "\u2318C"},
                                                                   {"kb-edit-1-kb-1", 4.5, 5.0, "\u2423"}}));
  EXPECT_EQ(tl->keyboard_segments[2].color_override, "#123456");
  EXPECT_EQ(tl->keyboard_segments[2].uppercase_override, false);
  EXPECT_FALSE(tl->keyboard_segments[0].color_override);

  // Migrated once, never again.
  const auto migrated = tl;
  synchronize_legacy_keyboard(Data(entries), std::vector<double>{0.0}, keyboard_settings(), tl);
  EXPECT_EQ(tl, migrated);
}

TEST(KeyboardMigration, TrackWithCutOutStartCountsAsUntouched) {
  const std::vector<SegmentKeyboardData> entries{{{down("a", 1000), down("b", 3000), down("c", 6000)}, 0.0}};
  // The old editor cut [0, 2): kb-1 went, the rest moved 2 s earlier.
  auto tl = timeline({clip(2, 10)}, {seg("kb-2", 1.0, 1.5, "b", {{"b", 0}}), seg("kb-3", 4.0, 4.5, "c", {{"c", 0}})});
  tl->keyboard_segments[1].font_size_override = 70;
  synchronize_legacy_keyboard(Data(entries), std::vector<double>{0.0}, keyboard_settings(), tl);
  EXPECT_EQ(captions(tl->keyboard_segments),
            (std::vector<Caption>{{"kb-edit-0-kb-1", 1.0, 1.5, "b"}, {"kb-edit-0-kb-2", 4.0, 4.5, "c"}}));
  EXPECT_EQ(tl->keyboard_segments[1].font_size_override, 70u);
}

TEST(KeyboardMigration, EditedTrackIsMovedPieceByPiece) {
  // Recorded presses that no longer match the track (its text was edited).
  const std::vector<SegmentKeyboardData> entries{{{down("q", 100)}, 0.0}};
  auto spanning = seg("kb-1", 3.0, 7.0, "wxyz", {{"w", 0}, {"x", 500}, {"y", 3500}, {"z", 3750}});
  auto faded = seg("kb-2", 8.0, 9.0, "f", {{"f", 0}});
  faded.fade_duration_override = 0.4F;
  faded.color_override = "#ABCDEF";
  auto tl = timeline({clip(0, 4), clip(6, 10, 2.0)}, {spanning, seg("kb-edit-0-kb-9", 3.5, 3.6), faded});
  synchronize_legacy_keyboard(Data(entries), std::vector<double>{0.0}, keyboard_settings(), tl);

  const auto& track = tl->keyboard_segments;
  EXPECT_EQ(captions(track), (std::vector<Caption>{{"kb-edit-legacy-0-kb-1", 3.0, 4.0, "wx"},
                                                   {"kb-edit-0-kb-9", 3.5, 3.6, "a"},
                                                   {"kb-edit-legacy-1-kb-1", 4.0, 4.5, "yz"},
                                                   {"kb-edit-legacy-1-kb-2", 5.0, 5.5, "f"}}));
  EXPECT_EQ(track[0].keys, (std::vector<KeyPressDisplay>{{"w", 0}, {"x", 500}}));
  EXPECT_EQ(track[2].keys, (std::vector<KeyPressDisplay>{{"y", 250}, {"z", 375}}));
  EXPECT_EQ(track[0].fade_duration_override, 0.15F);
  EXPECT_EQ(track[2].fade_duration_override, 0.15F / 2.0F);
  EXPECT_FALSE(track[1].fade_duration_override);
  EXPECT_EQ(track[3].fade_duration_override, 0.2F);
  EXPECT_EQ(track[3].color_override, "#ABCDEF");
}

TEST(KeyboardMigration, MovePathEdgeCases) {
  // A clip at speed 0 or NaN places nothing; a segment whose text does not
  // match its keys keeps only pieces in which all its keys stay.
  auto short_text = seg("kb-1", 1.0, 3.0, "a", {{"a", 0}, {"b", 1500}});
  for (double speed : {0.0, kNaN}) {
    auto tl = timeline({clip(0, 4, speed)}, {seg("kb-1", 1, 2)});
    synchronize_legacy_keyboard(std::nullopt, {}, keyboard_settings(), tl);
    EXPECT_TRUE(tl->keyboard_segments.empty()) << speed;
  }
  auto tl = timeline({clip(0, 2), clip(2, 4)}, {short_text});
  synchronize_legacy_keyboard(std::nullopt, {}, keyboard_settings(), tl);
  EXPECT_TRUE(tl->keyboard_segments.empty());
  tl = timeline({clip(0, 4)}, {short_text});
  synchronize_legacy_keyboard(std::nullopt, {}, keyboard_settings(), tl);
  EXPECT_EQ(captions(tl->keyboard_segments), (std::vector<Caption>{{"kb-edit-legacy-0-kb-1", 1.0, 3.0, "a"}}));

  // Without clips the old segments go; new-form ones stay. Data that matches
  // regenerates an empty track.
  tl = timeline({}, {seg("kb-1", 1, 2), seg("kb-edit-3-kb-1", 0.5, 1)});
  synchronize_legacy_keyboard(std::nullopt, {}, keyboard_settings(), tl);
  EXPECT_EQ(captions(tl->keyboard_segments), (std::vector<Caption>{{"kb-edit-3-kb-1", 0.5, 1, "a"}}));
  const std::vector<SegmentKeyboardData> entries{{{down("a", 1000)}, 0.0}};
  tl = timeline({}, group_key_events(entries[0].presses, keyboard_settings()));
  synchronize_legacy_keyboard(Data(entries), std::vector<double>{0.0}, keyboard_settings(), tl);
  EXPECT_TRUE(tl->keyboard_segments.empty());

  // The recording segment's start offset moves the clip on the event clock.
  tl = timeline({clip(0, 4)}, {seg("kb-1", 1.5, 2.5)});
  synchronize_legacy_keyboard(std::nullopt, std::vector<double>{1.0}, keyboard_settings(), tl);
  EXPECT_EQ(captions(tl->keyboard_segments), (std::vector<Caption>{{"kb-edit-legacy-0-kb-1", 0.5, 1.5, "a"}}));
}

class KeyboardMigrationFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("rix-kbmigrate-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "segments/segment-0");
    meta_.project_path = dir_;
    MultipleSegment segment;
    segment.display.path = "segments/segment-0/display.mp4";
    meta_.inner = std::make_shared<StudioRecordingMeta>(MultipleSegments{{segment}, CursorMetaMap{}, {}});
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  RecordingMeta meta_;
};

TEST_F(KeyboardMigrationFiles, ReadsTheRecordingAndUsesDefaultSettings) {
  ASSERT_TRUE(KeyboardEvents{kPresses}.write_to_file(dir_ / "segments/segment-0/keyboard.bin"));
  ProjectConfiguration project;
  project.timeline = timeline({clip(0, 10)}, group_key_events(kPresses, KeyboardSettings{}));
  synchronize_legacy_keyboard(meta_, project);
  EXPECT_EQ(project.timeline->keyboard_segments.size(), 3u);
  for (const auto& s : project.timeline->keyboard_segments) EXPECT_TRUE(s.id.starts_with("kb-edit-0-kb-")) << s.id;
}

TEST_F(KeyboardMigrationFiles, CorruptKeyboardFileLeadsToTheMovePath) {
  std::ofstream(dir_ / "segments/segment-0/keyboard.bin") << "RXKB01";
  ProjectConfiguration project;
  project.keyboard = KeyboardData{keyboard_settings()};
  project.timeline = timeline({clip(0, 10)}, group_key_events(kPresses, keyboard_settings()));
  synchronize_legacy_keyboard(meta_, project);
  ASSERT_EQ(project.timeline->keyboard_segments.size(), 3u);
  for (const auto& s : project.timeline->keyboard_segments) {
    EXPECT_TRUE(s.id.starts_with("kb-edit-legacy-0-kb-")) << s.id;
  }
}
