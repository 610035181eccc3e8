#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "rix/project/meta.h"
#include "rix/project/relative_path.h"
#include "rix/test_support/temp_folder.h"
#include "rix/test_support/result.h"

namespace fs = std::filesystem;
using namespace rix::project;

namespace {

class MetaFolder : public ::testing::Test {
 protected:
  void write_meta(const std::string& text) const {
    std::ofstream(dir_ / "recording-meta.json", std::ios::binary) << text;
  }
  void copy_fixture(const char* name) const {
    fs::copy_file(fs::path(RIX_TEST_DATA_DIR) / name, dir_ / "recording-meta.json");
  }

  rix::testing::TempFolder temp_;
  const fs::path& dir_ = temp_.path();
};

std::string read_error(const std::string& text) {
  auto meta = RecordingMeta::from_json(text);
  return meta ? std::string("(read)") : meta.error().display();
}

}  // namespace

TEST_F(MetaFolder, SingleSegmentStudio) {
  copy_fixture("single-segment.json");
  auto meta = RecordingMeta::load_for_project(dir_);
  ASSERT_OK(meta);
  EXPECT_EQ(meta->project_path, dir_);
  EXPECT_EQ(meta->platform, RecordingPlatform::Linux);
  EXPECT_EQ(meta->pretty_name, "Take 1");
  ASSERT_NE(meta->studio(), nullptr);
  const auto& single = std::get<SingleSegment>(*meta->studio());
  EXPECT_EQ(single.display.path, "content/display.mp4");
  EXPECT_EQ(single.display.fps, 60u);
  EXPECT_EQ(single.display.start_time, 0.25);
  ASSERT_TRUE(single.camera);
  EXPECT_EQ(single.camera->fps, 30u);
  EXPECT_EQ(single.camera->device_id, "usb-cam");
  ASSERT_TRUE(single.audio);
  EXPECT_EQ(single.audio->path, "content/audio-input.ogg");  // cut back to the folder
  EXPECT_EQ(single.audio->start_time, 2.0);
  EXPECT_EQ(single.cursor, "content/cursor.json");
  EXPECT_EQ(meta->output_path(), dir_ / "output" / "result.mp4");
}

TEST_F(MetaFolder, MultiSegmentStudio) {
  copy_fixture("multi-segment.json");
  auto meta = RecordingMeta::load_for_project(dir_);
  ASSERT_OK(meta);
  EXPECT_FALSE(meta->platform);
  const auto& multi = std::get<MultipleSegments>(*meta->studio());
  ASSERT_EQ(multi.segments.size(), 2u);
  const auto& s0 = multi.segments[0];
  ASSERT_TRUE(s0.mic);  // read from "audio"
  ASSERT_TRUE(s0.mic->gap_summary);
  EXPECT_EQ(s0.mic->gap_summary->total_overlap_trimmed_ms, 3u);
  EXPECT_EQ(s0.mic->gap_summary->startup_overlap_trimmed_ms, 0u);
  EXPECT_EQ(s0.mic->gap_summary->overlap_dropped_frames, 1u);
  EXPECT_EQ(s0.mic->gap_summary->startup_overlap_drops, 2u);
  EXPECT_EQ(s0.system_audio->path, "content/segments/segment-0/system_audio.ogg");
  EXPECT_EQ(s0.keyboard, "/abs/content/segments/segment-0/keyboard.bin");  // keyboard paths stay
  ASSERT_TRUE(s0.display_notch);
  EXPECT_EQ(s0.display_notch->height, 0.05);
  const auto& s1 = multi.segments[1];
  EXPECT_FALSE(s1.camera);
  EXPECT_EQ(s1.mic->path, "content/segments/segment-1/audio-input.m4a");
  EXPECT_FALSE(s1.mic->device_id);
  const auto& cursors = std::get<CursorMetaMap>(multi.cursors);
  EXPECT_EQ(cursors.at("0").image_path, "content/cursors/cursor_0.png");
  EXPECT_EQ(cursors.at("0").hotspot.y, 0.25);
  EXPECT_EQ(cursors.at("0").shape, "MacOS|Arrow");
  EXPECT_FALSE(cursors.at("1").shape);
  ASSERT_TRUE(multi.status);
  EXPECT_EQ(std::get<StudioStatusFailed>(*multi.status).error, "encoder failed");
}

TEST(RecordingMetaRead, EachStudioStatus) {
  const std::string head = R"({"pretty_name": "x", "segments": [], "status": )";
  struct Case {
    std::string status;
    std::size_t index;
  };
  for (const auto& c : std::vector<Case>{{R"({"status": "InProgress"})", 0},
                                         {R"({"status": "NeedsRemux", "extra": 1})", 1},
                                         {R"(["Failed", "disk full"])", 2},
                                         {R"({"status": 3})", 3},
                                         {R"({"status": "Complete"})", 3}}) {
    auto meta = RecordingMeta::from_json(head + c.status + "}");
    ASSERT_TRUE(meta) << c.status << ": " << meta.error().display();
    const auto& multi = std::get<MultipleSegments>(*meta->studio());
    ASSERT_TRUE(multi.status) << c.status;
    EXPECT_EQ(multi.status->index(), c.index) << c.status;
    EXPECT_TRUE(std::holds_alternative<CursorMetaMap>(multi.cursors));
  }
  auto none = RecordingMeta::from_json(head + "null}");
  ASSERT_TRUE(none);
  EXPECT_FALSE(std::get<MultipleSegments>(*none->studio()).status);
  // Every failure inside the status leaves no form that fits.
  for (const char* bad : {R"({"status": "Done"})", R"({"status": 4})", R"({"status": "Failed"})", "{}",
                          R"({"status": "Complete", "status": "Complete"})"}) {
    EXPECT_EQ(read_error(head + bad + "}"),
              "data did not match any variant of untagged enum RecordingMetaInner at line 1 column " +
                  std::to_string(head.size() + std::string(bad).size() + 1))
        << bad;
  }
}

TEST(RecordingMetaRead, EachInstantVariant) {
  auto in_progress = RecordingMeta::from_json(R"({"pretty_name": "i", "recording": true, "fps": 30})");
  ASSERT_TRUE(in_progress);
  EXPECT_TRUE(std::get<InstantInProgress>(*in_progress->instant()).recording);

  auto failed = RecordingMeta::from_json(R"({"pretty_name": "i", "error": "lost"})");
  ASSERT_TRUE(failed);
  EXPECT_EQ(std::get<InstantFailed>(*failed->instant()).error, "lost");

  auto complete = RecordingMeta::from_json(R"({"pretty_name": "i", "fps": 30, "sample_rate": 48000})");
  ASSERT_TRUE(complete);
  const auto& c = std::get<InstantComplete>(*complete->instant());
  EXPECT_EQ(c.fps, 30u);
  EXPECT_EQ(c.sample_rate, 48000u);
  complete->project_path = "/rec";
  EXPECT_EQ(complete->output_path(), fs::path("/rec/content/output.mp4"));

  // A studio form that fails is rescued by an instant key.
  auto rescued = RecordingMeta::from_json(R"({"pretty_name": "i", "segments": [], "cursors": null, "fps": 24})");
  ASSERT_TRUE(rescued);
  EXPECT_EQ(std::get<InstantComplete>(*rescued->instant()).fps, 24u);
}

TEST(RecordingMetaRead, MalformedDocuments) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"{}", "missing field `pretty_name` at line 1 column 2"},
      {R"({"pretty_name": "x"})",
       "data did not match any variant of untagged enum RecordingMetaInner at line 1 column 20"},
      {R"(["x", {"path": "d"}])", "invalid type: sequence, expected struct RecordingMeta at line 1 column 0"},
      {R"({"pretty_name": "x", "pretty_name": "y", "fps": 1})", "duplicate field `pretty_name` at line 1 column 34"},
      {R"({"platform": "linux", "pretty_name": "x", "fps": 1})",
       "unknown variant `linux`, expected one of `MacOS`, `Windows`, `Linux` at line 1 column 20"},
      {R"({"pretty_name": null, "fps": 1})", "invalid type: null, expected a string at line 1 column 20"},
      {R"({"pretty_name": "x", "segments": [], "segments": []})",
       "data did not match any variant of untagged enum RecordingMetaInner at line 1 column 52"},
      {R"({"pretty_name": "x", "segments": [], "cursors": {"a": "p.png", "b": {"imagePath": "q", "hotspot": [0, 0]}}})",
       "data did not match any variant of untagged enum RecordingMetaInner at line 1 column 107"},
      {R"({"pretty_name": "x", "display": {"path": "d", "fps": 29.97}})",
       "data did not match any variant of untagged enum RecordingMetaInner at line 1 column 60"},
      {"{\"pretty_name\": \"x\", \"fps\": 1} x", "trailing characters at line 1 column 32"},
      {"{\"pretty_name\": \"x\",\n \"fps\": 1", "EOF while parsing an object at line 2 column 9"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.error) << c.text;
}

TEST(RecordingMetaRead, PrecedenceAndAliases) {
  auto both = RecordingMeta::from_json(R"({"pretty_name": "x", "segments": [], "display": {"path": "d"}})");
  ASSERT_TRUE(both);
  EXPECT_TRUE(std::holds_alternative<SingleSegment>(*both->studio()));

  auto old_cursors = RecordingMeta::from_json(R"({"pretty_name": "x", "segments": [], "cursors": {}})");
  ASSERT_TRUE(old_cursors);
  EXPECT_TRUE(std::holds_alternative<CursorImagePathMap>(std::get<MultipleSegments>(*old_cursors->studio()).cursors));

  // mic and audio in one segment are one key given twice.
  EXPECT_EQ(
      read_error(
          R"({"pretty_name": "x", "segments": [{"display": {"path": "d"}, "mic": {"path": "a"}, "audio": {"path": "b"}}]})"),
      "data did not match any variant of untagged enum RecordingMetaInner at line 1 column 108");
}

TEST_F(MetaFolder, LoadErrorsAndFolderBinding) {
  auto missing = RecordingMeta::load_for_project(dir_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "No such file or directory");

  write_meta("{}");
  EXPECT_EQ(RecordingMeta::load_for_project(dir_).error().display(), "missing field `pretty_name` at line 1 column 2");

  write_meta("{\"pretty_name\": \"\xff\", \"fps\": 1}");
  EXPECT_EQ(RecordingMeta::load_for_project(dir_).error().display(), "stream did not contain valid UTF-8");

  write_meta(R"({"pretty_name": "x", "project_path": "/elsewhere", "fps": 1})");
  const fs::path relative = fs::relative(dir_, dir_.parent_path());
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_.parent_path());
  auto meta = RecordingMeta::load_for_project(relative);
  fs::current_path(cwd);
  ASSERT_OK(meta);
  EXPECT_EQ(meta->project_path, relative);
}

TEST(RelativePaths, CutBackToTheRecordingFolder) {
  const std::pair<const char*, const char*> cases[] = {
      {"/Users/someone/Movies/rec/content/segments/segment-0/display.mp4", "content/segments/segment-0/display.mp4"},
      {"C:\\rec\\content\\display.mp4", "content/display.mp4"},
      {"clip.mp4", "clip.mp4"},
      {"content\\segments\\display.mp4", "content\\segments\\display.mp4"},
      {"x\\content\\display.mp4", "content/display.mp4"},
      {"/a/output/b/content/c.mp4", "content/c.mp4"},
      {"/a/output/result.mp4", "output/result.mp4"},
      {"/a/screenshots/s.png", "screenshots/s.png"},
  };
  for (const auto& [stored, expected] : cases) EXPECT_EQ(relative_to_recording_folder(stored), expected) << stored;
}

TEST(RelativePaths, ResolvedInsideTheFolderOnly) {
  RecordingMeta meta{.project_path = "/rec"};
  EXPECT_EQ(*meta.resolve("content//segments/./display.mp4"), fs::path("/rec/content/segments/./display.mp4"));
  EXPECT_EQ(*meta.resolve("content/x/"), fs::path("/rec/content/x"));
  auto up = meta.resolve("content/../../etc/passwd");
  ASSERT_FALSE(up);
  EXPECT_EQ(up.error().display(), "Recording path `content/../../etc/passwd` leaves the recording folder");
  EXPECT_FALSE(meta.resolve("/etc/passwd"));
  EXPECT_FALSE(meta.resolve(".."));
}

TEST(RecordingMetaWrite, KindPartKeysInOrder) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"pretty_name": "i", "fps": 30})",
       "{\n  \"platform\": null,\n  \"pretty_name\": \"i\",\n  \"sharing\": null,\n  \"fps\": 30,\n  \"sample_rate\": "
       "null\n}"},
      {R"({"pretty_name": "i", "recording": true, "fps": 30})",
       "{\n  \"platform\": null,\n  \"pretty_name\": \"i\",\n  \"sharing\": null,\n  \"recording\": true\n}"},
      {R"({"platform": "Linux", "pretty_name": "s", "segments": [], "cursors": {}, "project_path": "/x"})",
       "{\n  \"platform\": \"Linux\",\n  \"pretty_name\": \"s\",\n  \"sharing\": null,\n  \"segments\": [],\n  "
       "\"status\": null\n}"},
      {R"({"pretty_name": "s", "segments": [{"display": {"path": "d", "start_time": 2}, "audio": {"path": "a"}}],
          "status": {"error": "e", "status": "Failed"}})",
       "{\n  \"platform\": null,\n  \"pretty_name\": \"s\",\n  \"sharing\": null,\n  \"segments\": [\n    {\n      "
       "\"display\": {\n"
       "        \"path\": \"d\",\n        \"fps\": 30,\n        \"start_time\": 2.0\n      },\n      \"mic\": {\n"
       "        \"path\": \"a\"\n      }\n    }\n  ],\n  \"status\": {\n    \"status\": \"Failed\",\n    \"error\": "
       "\"e\"\n  }\n}"},
      {R"({"pretty_name": "s", "display": {"path": "d"}, "cursor": "c.json", "segments": []})",
       "{\n  \"platform\": null,\n  \"pretty_name\": \"s\",\n  \"sharing\": null,\n  \"display\": {\n    \"path\": "
       "\"d\",\n    \"fps\": 30\n  },\n"
       "  \"cursor\": \"c.json\"\n}"},
  };
  for (const auto& [in, out] : cases) {
    auto meta = RecordingMeta::from_json(in);
    ASSERT_TRUE(meta) << in << ": " << meta.error().display();
    EXPECT_EQ(*meta->to_json(), out) << in;
    auto again = RecordingMeta::from_json(out);
    ASSERT_TRUE(again) << out;
    EXPECT_EQ(*again->to_json(), out);
  }
}

TEST(RecordingMetaRead, CursorShapes) {
  const std::string head =
      R"({"pretty_name": "x", "segments": [], "cursors": {"c": {"imagePath": "i.png", "hotspot": [0, 0], "shape": )";
  EXPECT_TRUE(RecordingMeta::from_json(head + R"("Windows|ArrowCD"}}})"));
  for (const char* bad : {R"("MacOS")", R"("Linux|Arrow")", R"("MacOS|Nope")", "5"}) {
    EXPECT_FALSE(RecordingMeta::from_json(head + bad + "}}}")) << bad;
  }
}

TEST(AudioOffsets, FromTrackStartTimes) {
  auto video = [](std::optional<double> start) { return VideoMeta{"v", 30, start, std::nullopt}; };
  auto audio = [](std::optional<double> start) { return AudioMeta{"a", start, std::nullopt, std::nullopt}; };
  const double nan = std::nan("");
  struct Case {
    MultipleSegment segment;
    ClipOffsets expected;
  };
  const Case cases[] = {
      {{.display = video(10.0), .camera = video(10.5), .mic = audio(9.75)}, {0.0F, 0.75F, 0.0F}},
      {{.display = video(3.0), .camera = video(std::nullopt), .mic = audio(1.0)}, {}},
      {{.display = video(std::nullopt), .camera = video(1.0), .mic = audio(2.0)}, {}},
      {{.display = video(2.0), .system_audio = audio(1.5)}, {0.0F, 0.0F, 0.5F}},
      {{.display = video(1.0)}, {}},
      // A NaN start loses the comparison to any number.
      {{.display = video(nan), .mic = audio(2.0), .system_audio = audio(1.0)}, {0.0F, 0.0F, 1.0F}},
  };
  for (const auto& c : cases) {
    const ClipOffsets got = c.segment.calculate_audio_offsets();
    EXPECT_EQ(got, c.expected) << got.camera << " " << got.mic << " " << got.system_audio;
  }
}

TEST(CursorImages, CurrentFormOnly) {
  RecordingMeta meta{.project_path = "/rec"};
  MultipleSegments multi;
  multi.cursors = CursorMetaMap{{"a", CursorMeta{"content/cursors/a.png", {0.5, 0.25}, "MacOS|Arrow"}},
                                {"up", CursorMeta{"../outside.png", {0, 0}, std::nullopt}}};
  auto image = multi.get_cursor_image(meta, "a");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->path, fs::path("/rec/content/cursors/a.png"));
  EXPECT_EQ(image->hotspot.x, 0.5);
  EXPECT_EQ(image->hotspot.y, 0.25);
  EXPECT_FALSE(multi.get_cursor_image(meta, "A"));
  EXPECT_FALSE(multi.get_cursor_image(meta, "up"));  // would leave the recording folder

  multi.cursors = CursorImagePathMap{{"a", "content/cursors/a.png"}};
  EXPECT_FALSE(multi.get_cursor_image(meta, "a"));
}
