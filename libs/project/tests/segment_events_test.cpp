#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "rix/test_support/temp_folder.h"
#include "rix/project/meta.h"

namespace fs = std::filesystem;
using namespace rix::project;
using rix::testing::TempFolder;

namespace {

class SegmentEvents : public ::testing::Test {
 protected:
  void write(const std::string& relative, const std::string& text) const {
    const auto file = dir_ / relative;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  }

  // Studio metadata of several segments with the given cursor table.
  RecordingMeta studio(Cursors cursors = CursorMetaMap{}) const {
    RecordingMeta meta;
    meta.project_path = dir_.path();
    MultipleSegments multi;
    multi.cursors = std::move(cursors);
    meta.inner = std::make_shared<StudioRecordingMeta>(std::move(multi));
    return meta;
  }

  static MultipleSegment segment(std::string display_path) {
    MultipleSegment s;
    s.display.path = std::move(display_path);
    return s;
  }

  TempFolder dir_;
};

const std::string kSeg = "content/segments/segment-2/";

KeyboardEvents presses_of(std::string key) { return KeyboardEvents{{{std::move(key), "K", 10.0, true}}}; }

std::string legacy_json(const std::string& key) {
  return R"({"presses": [{"key": ")" + key + R"(", "keyCode": "K", "timeMs": 10, "down": true}]})";
}

// Moves: a long A run, a 300 ms B run, a long run of C; one click in B's run.
const std::string kCursorJson = R"({"clicks": [[[], 0, "B", 2100, true]], "moves": [
  [[], "A", 0, 0, 0], [[], "A", 1000, 0, 0], [[], "B", 2000, 0, 0], [[], "C", 2300, 0, 0], [[], "C", 9000, 0, 0]]})";

CursorMeta with_shape(std::optional<std::string> shape) { return CursorMeta{"cursors/x.png", {}, std::move(shape)}; }

}  // namespace

TEST_F(SegmentEvents, KeyboardFileChoice) {
  const auto meta = studio();
  auto seg = segment(kSeg + "display.mp4");
  // Neither file: no presses, nothing printed.
  testing::internal::CaptureStderr();
  EXPECT_EQ(seg.keyboard_events(meta), KeyboardEvents{});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  write(kSeg + "keyboard.json", legacy_json("j"));
  EXPECT_EQ(seg.keyboard_events(meta), presses_of("j"));
  ASSERT_TRUE(presses_of("b").write_to_file(dir_ / (kSeg + "keyboard.bin")));
  EXPECT_EQ(seg.keyboard_events(meta), presses_of("b"));  // keyboard.bin wins
  // A named file is taken even when keyboard.bin lies beside it.
  seg.keyboard = kSeg + "keyboard.json";
  EXPECT_EQ(seg.keyboard_events(meta), presses_of("j"));

  // A one-component screen path looks in the recording folder itself.
  write("keyboard.json", legacy_json("r"));
  EXPECT_EQ(segment("display.mp4").keyboard_events(meta), presses_of("r"));
  EXPECT_EQ(segment("./display.mp4/.").keyboard_events(meta), presses_of("r"));
  EXPECT_EQ(segment("").keyboard_events(meta), KeyboardEvents{});
}

TEST_F(SegmentEvents, KeyboardLoadFailures) {
  const auto meta = studio();
  auto seg = segment(kSeg + "display.mp4");
  seg.keyboard = kSeg + "missing.bin";
  testing::internal::CaptureStderr();
  EXPECT_EQ(seg.keyboard_events(meta), KeyboardEvents{});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Failed to load keyboard data: Failed to open keyboard events file: No such file or directory\n");

  // A folder named like the file counts as existing and then fails to load.
  fs::create_directories(dir_ / (kSeg + "keyboard.bin"));
  seg.keyboard.reset();
  testing::internal::CaptureStderr();
  EXPECT_EQ(seg.keyboard_events(meta), KeyboardEvents{});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Failed to load keyboard data: Failed to open keyboard events file: Is a directory\n");

  // A reference that leaves the recording folder is refused, not followed.
  seg.keyboard = "../keyboard.bin";
  testing::internal::CaptureStderr();
  EXPECT_EQ(seg.keyboard_events(meta), KeyboardEvents{});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Failed to load keyboard data: Recording path `../keyboard.bin` leaves the recording folder\n");
}

TEST_F(SegmentEvents, CursorEventsAreStabilised) {
  write(kSeg + "cursor.json", kCursorJson);
  auto seg = segment(kSeg + "display.mp4");
  testing::internal::CaptureStderr();
  EXPECT_EQ(seg.cursor_events(studio()), CursorEvents{});  // no cursor path
  seg.cursor = kSeg + "cursor.json";

  // No arrow in the table: the short B run takes the dominant id C.
  CursorMetaMap no_arrow = {{"A", with_shape("MacOS|IBeam")}, {"B", with_shape(std::nullopt)}};
  auto events = seg.cursor_events(studio(no_arrow));
  ASSERT_EQ(events.moves.size(), 5u);
  EXPECT_EQ(events.moves[2].cursor_id, "C");
  EXPECT_EQ(events.clicks[0].cursor_id, "C");

  // A is the arrow pointer: it is preferred for the short run.
  CursorMetaMap arrow_a = {{"A", with_shape("Windows|Arrow")}, {"C", with_shape("MacOS|TahoeArrow")}};
  events = seg.cursor_events(studio(arrow_a));
  EXPECT_EQ(events.moves[2].cursor_id, "A");
  EXPECT_EQ(events.clicks[0].cursor_id, "A");

  // An instant recording: no pointer ids, the dominant id again.
  RecordingMeta instant;
  instant.project_path = dir_.path();
  instant.inner = InstantRecordingMeta{InstantComplete{30, 48000}};
  EXPECT_EQ(seg.cursor_events(instant).moves[2].cursor_id, "C");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  seg.cursor = kSeg + "missing.json";
  testing::internal::CaptureStderr();
  EXPECT_EQ(seg.cursor_events(studio()), CursorEvents{});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Failed to load cursor data: Failed to open cursor file: No such file or directory\n");
}

TEST_F(SegmentEvents, PointerCursorIds) {
  const CursorMetaMap table = {{"a", with_shape("MacOS|Arrow")},
                               {"b", with_shape("Windows|Arrow")},
                               {"c", with_shape("MacOS|IBeam")},
                               {"d", with_shape("MacOS|TahoeArrow")},
                               {"e", with_shape(std::nullopt)}};
  EXPECT_EQ(pointer_cursor_ids(*studio(table).studio()), (CursorIdSet{"a", "b"}));
  EXPECT_EQ(pointer_cursor_ids(*studio(CursorImagePathMap{{"a", "x.png"}}).studio()), CursorIdSet{});
  EXPECT_EQ(pointer_cursor_ids(StudioRecordingMeta{SingleSegment{}}), CursorIdSet{});
}
