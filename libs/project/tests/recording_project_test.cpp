#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "rix/test_support/temp_folder.h"
#include "rix/log/capture.h"
#include "rix/project/recording_project.h"
#include "rix/test_support/result.h"

namespace fs = std::filesystem;
using namespace rix::project;
using rix::testing::TempFolder;

namespace {

constexpr std::string_view kTwoCaptions = R"({
  "segments": [
    {"id": "a", "start": 0.5, "end": 1.25, "text": "hello there", "words": [{"text": "hello", "start": 0.5, "end": 0.75}]},
    {"id": "b", "start": 2.0, "end": 3.0, "text": "bye"}
  ],
  "settings": {"enabled": true}
})";

void write_file(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

RecordingMeta meta_for(const fs::path& folder) {
  RecordingMeta meta;
  meta.project_path = folder;
  return meta;
}

void write_project(const fs::path& folder, const ProjectConfiguration& p) {
  auto written = p.write(folder);
  ASSERT_OK(written);
}

ProjectConfiguration with_timeline() {
  ProjectConfiguration p;
  p.timeline = TimelineConfiguration{};
  p.timeline->segments = {{0, 1.0, 0.0, 10.0, std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
  return p;
}

}  // namespace

TEST(RecordingProject, EmptyFolderGivesTheDefaultProject) {
  TempFolder dir;
  rix::log::ScopedCapture cap;
  EXPECT_EQ(project_config(meta_for(dir.path())), ProjectConfiguration{});
  const auto checking = cap->find("Checking for captions at: \"" + (dir / "captions.json").string() + "\"");
  ASSERT_TRUE(checking);
  EXPECT_EQ(checking->level, rix::log::Level::Debug);
  EXPECT_EQ(checking->target, "rix_project::meta");
  EXPECT_TRUE(cap->find("No captions.json found"));
  EXPECT_FALSE(cap->find("Found captions.json, attempting to parse"));
}

// A project file that exists but does not load is moved aside before the
// default project stands in for it, so that saving that default never
// replaces the user's file; the move is logged.
TEST(RecordingProject, UnreadableProjectFileIsMovedAsideForTheDefaultProject) {
  TempFolder dir;
  const std::string original = R"({"aspectRatio": "cinema"})";
  write_file(dir / "project-config.json", original);
  rix::log::ScopedCapture cap;
  const ProjectConfiguration p = project_config(meta_for(dir.path()));
  EXPECT_EQ(p, ProjectConfiguration{});
  write_project(dir.path(), p);

  const fs::path aside = dir / "project-config.unreadable-1.json";
  std::ifstream in(aside, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), original);
  const auto moved = cap->find(
      "project-config.json does not load (unknown variant `cinema`, expected one of `wide`, "
      "`vertical`, `square`, `classic`, `tall` at line 1 column 24); kept as " +
      aside.string() + ", starting from the default project");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->level, rix::log::Level::Warn);

  // A second unreadable file does not take the first one's place.
  write_file(dir / "project-config.json", "{");
  EXPECT_EQ(project_config(meta_for(dir.path())), ProjectConfiguration{});
  EXPECT_TRUE(fs::exists(dir / "project-config.unreadable-2.json"));
  EXPECT_FALSE(fs::exists(dir / "project-config.json"));
}

TEST(RecordingProject, CaptionsWithoutTimelineAddNoTrack) {
  TempFolder dir;
  write_file(dir / "captions.json", kTwoCaptions);
  rix::log::ScopedCapture cap;
  const auto p = project_config(meta_for(dir.path()));
  ASSERT_TRUE(p.captions);
  EXPECT_EQ(p.captions->segments.size(), 2u);
  EXPECT_TRUE(p.captions->settings.enabled);
  EXPECT_FALSE(p.timeline);
  EXPECT_TRUE(cap->find("Found captions.json, attempting to parse"));
  const auto loaded = cap->find("Successfully loaded captions with 2 segments");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->level, rix::log::Level::Info);
  // Nothing is written here.
  EXPECT_FALSE(fs::exists(dir / "project-config.json"));
}

TEST(RecordingProject, CaptionsFillAnEmptyCaptionTrack) {
  TempFolder dir;
  write_project(dir.path(), with_timeline());
  write_file(dir / "captions.json", kTwoCaptions);
  const auto p = project_config(meta_for(dir.path()));
  ASSERT_TRUE(p.timeline);
  const auto& track = p.timeline->caption_segments;
  ASSERT_EQ(track.size(), 2u);
  EXPECT_EQ(track[0].id, "a");
  EXPECT_EQ(track[0].start, 0.5);
  EXPECT_EQ(track[0].end, 1.25);
  EXPECT_EQ(track[0].text, "hello there");
  EXPECT_EQ(track[0].words, (std::vector<CaptionWord>{{"hello", 0.5F, 0.75F}}));
  EXPECT_FALSE(track[0].fade_duration_override || track[0].position_override || track[0].font_size_override);
  EXPECT_EQ(track[1].id, "b");
  EXPECT_TRUE(track[1].words.empty());
}

TEST(RecordingProject, FilledTrackAndEmptyCaptionsAreKept) {
  TempFolder dir;
  auto project = with_timeline();
  CaptionTrackSegment kept;
  kept.id = "mine";
  project.timeline->caption_segments = {kept};
  write_project(dir.path(), project);
  write_file(dir / "captions.json", kTwoCaptions);
  const auto p = project_config(meta_for(dir.path()));
  ASSERT_EQ(p.timeline->caption_segments.size(), 1u);
  EXPECT_EQ(p.timeline->caption_segments[0].id, "mine");
  EXPECT_EQ(p.captions->segments.size(), 2u);

  TempFolder empty_dir;
  write_project(empty_dir.path(), with_timeline());
  write_file(empty_dir / "captions.json", R"({"segments": [], "settings": {}})");
  const auto q = project_config(meta_for(empty_dir.path()));
  ASSERT_TRUE(q.captions);
  EXPECT_TRUE(q.timeline->caption_segments.empty());
}

TEST(RecordingProject, ProjectCaptionsIgnoreCaptionsFile) {
  TempFolder dir;
  auto project = with_timeline();
  project.captions = CaptionsData{};
  project.captions->segments = {{"own", 1.0F, 2.0F, "own caption", {}}};
  write_project(dir.path(), project);
  write_file(dir / "captions.json", "not even JSON");
  rix::log::ScopedCapture cap;
  const auto p = project_config(meta_for(dir.path()));
  EXPECT_FALSE(cap->find("Found captions.json, attempting to parse"));
  EXPECT_FALSE(cap->find("Failed to parse captions.json"));
  ASSERT_EQ(p.captions->segments.size(), 1u);
  // The project's own captions still fill its empty track.
  ASSERT_EQ(p.timeline->caption_segments.size(), 1u);
  EXPECT_EQ(p.timeline->caption_segments[0].id, "own");
}

TEST(RecordingProject, UnreadableCaptionsFileIsLoggedAndSkipped) {
  TempFolder dir;
  write_project(dir.path(), with_timeline());
  write_file(dir / "captions.json", R"({"segments": [{"id": "x"}], "settings": {}})");
  rix::log::ScopedCapture cap;
  const auto p = project_config(meta_for(dir.path()));
  const auto failed = cap->find("Failed to parse captions.json");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->level, rix::log::Level::Warn);
  EXPECT_FALSE(p.captions);
  EXPECT_TRUE(p.timeline->caption_segments.empty());
}
