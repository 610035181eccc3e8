// The recent-recordings summary over real recording folders written into a
// temporary folder, with controlled modification times.

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "rix/recording/diagnostics/report.h"

namespace {

namespace fs = std::filesystem;
using namespace rix::recording::diagnostics;
using Json = nlohmann::ordered_json;

class RecentRecordings : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "rix-recent-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
    ASSERT_EQ(setenv("HOME", root_.c_str(), 1), 0);
  }
  void TearDown() override { fs::remove_all(root_); }

  // A recording folder with the given metadata text (none: no metadata file)
  // and modification time in seconds since the epoch.
  fs::path recording(const std::string& name, std::optional<std::string> meta, std::int64_t mtime) {
    const fs::path dir = root_ / name;
    fs::create_directories(dir);
    if (meta) std::ofstream(dir / "recording-meta.json") << *meta;
    set_mtime(dir, mtime);
    return dir;
  }

  static void set_mtime(const fs::path& p, std::int64_t seconds, int flags = 0) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, flags), 0) << p;
  }

  static std::string instant_complete(int fps) {
    return R"({"pretty_name": "Instant", "fps": )" + std::to_string(fps) + R"(, "sample_rate": 48000})";
  }

  fs::path root_;
};

TEST_F(RecentRecordings, NewestFiveRecordingFoldersOnly) {
  for (int i = 0; i < 7; ++i)
    recording("rec" + std::to_string(i) + ".rix", instant_complete(10 + i), 1'000'000 + i * 100);
  std::ofstream(root_ / "file.rix") << "not a folder";
  recording("plain-folder", instant_complete(99), 9'000'000);
  recording("Other.TARKO", instant_complete(77), 1'000'050);

  const auto recent = collect_recent_recordings(root_, 5);
  ASSERT_EQ(recent.size(), 5u);
  const std::uint32_t expected_fps[] = {16, 15, 14, 13, 12};
  for (std::size_t i = 0; i < recent.size(); ++i) {
    EXPECT_EQ(recent[i].index, i);
    EXPECT_EQ(recent[i].mode, "instant");
    EXPECT_EQ(recent[i].status, "complete");
    ASSERT_EQ(recent[i].segments.size(), 1u);
    EXPECT_EQ(recent[i].segments[0].display_fps, expected_fps[i]);
    EXPECT_TRUE(recent[i].created.has_value());
  }
  EXPECT_EQ(collect_recent_recordings(root_, 100).size(), 8u);  // the upper-case extension counts
}

// Summaries carry no folder name, so each folder's frame rate is set to its
// position in the folder listing.
TEST_F(RecentRecordings, EqualTimesKeepTheListingOrder) {
  for (const char* name : {"b.rix", "a.rix", "d.rix", "c.rix"}) fs::create_directory(root_ / name);
  std::vector<fs::path> listing;
  for (const auto& e : fs::directory_iterator(root_)) listing.push_back(e.path());
  for (std::size_t i = 0; i < listing.size(); ++i) {
    recording(listing[i].filename().string(), instant_complete(static_cast<int>(100 + i)), 5'000);
  }
  recording("new.rix", instant_complete(60), 6'000);

  const auto recent = collect_recent_recordings(root_, 10);
  ASSERT_EQ(recent.size(), 5u);
  EXPECT_EQ(recent[0].segments.at(0).display_fps, 60u);
  for (std::size_t i = 0; i < listing.size(); ++i) EXPECT_EQ(recent[i + 1].segments.at(0).display_fps, 100 + i);
}

TEST_F(RecentRecordings, MissingOrUnreadableFolders) {
  EXPECT_TRUE(collect_recent_recordings(root_ / "does-not-exist", 5).empty());
  EXPECT_TRUE(collect_recent_recordings(root_, 5).empty());
  std::ofstream(root_ / "plain-file") << "x";
  EXPECT_TRUE(collect_recent_recordings(root_ / "plain-file", 5).empty());
}

TEST_F(RecentRecordings, MissingMetadataIsListedWithItsRedactedError) {
  recording("broken.rix", std::nullopt, 1'000);
  const auto recent = collect_recent_recordings(root_, 5);
  ASSERT_EQ(recent.size(), 1u);
  const auto& r = recent[0];
  EXPECT_EQ(r.index, 0u);
  EXPECT_FALSE(r.mode);
  EXPECT_FALSE(r.status);
  EXPECT_TRUE(r.segments.empty());
  ASSERT_TRUE(r.error);
  EXPECT_FALSE(r.error->empty());
  EXPECT_EQ(r.error->find(root_.string()), std::string::npos) << *r.error;
  ASSERT_TRUE(r.created);

  const Json j = report_to_json(DiagnosticsReport{.recent_recordings = recent})["recentRecordings"][0];
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"index", "created", "segments", "error"}));
}

TEST_F(RecentRecordings, StudioRecordingsOfOneAndSeveralSegments) {
  recording("single.rix", R"({
    "pretty_name": "Single", "platform": "Linux",
    "display": {"path": "content/display.mp4", "fps": 60, "start_time": 0.25, "device_id": "69"},
    "audio": {"path": "content/audio-input.ogg", "start_time": 2, "device_id": "virtual_mic"},
    "cursor": "content/cursor.json"
  })",
            2'000);
  recording("multi.rix", R"({
    "pretty_name": "Multi",
    "segments": [
      {"display": {"path": "s0/display.mp4", "fps": 30},
       "camera": {"path": "s0/camera.mp4", "fps": 24, "device_id": "/dev/video0", "start_time": 0.5},
       "mic": {"path": "s0/mic.ogg", "gap_summary": {"total_overlap_trimmed_ms": 3, "startup_overlap_trimmed_ms": 1,
                                                      "overlap_dropped_frames": 4, "startup_overlap_drops": 2}},
       "system_audio": {"path": "s0/system.ogg", "start_time": 0.125, "device_id": "rec_out.monitor"}},
      {"display": {"path": "s1/display.mp4", "fps": 30}}
    ],
    "status": {"status": "Failed", "error": "muxer failed writing HOME_DIR/x.mp4"}
  })",
            1'000);
  // The failure text names a path inside the home folder.
  {
    std::ifstream in(root_ / "multi.rix" / "recording-meta.json");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    text.replace(text.find("HOME_DIR"), 8, root_.string());
    std::ofstream(root_ / "multi.rix" / "recording-meta.json") << text;
    set_mtime(root_ / "multi.rix", 1'000);
  }

  const auto recent = collect_recent_recordings(root_, 5);
  ASSERT_EQ(recent.size(), 2u);
  const auto& single = recent[0];
  EXPECT_EQ(single.mode, "studio");
  EXPECT_EQ(single.status, "complete");
  EXPECT_FALSE(single.error);
  ASSERT_EQ(single.segments.size(), 1u);
  EXPECT_EQ(single.segments[0].display_fps, 60u);
  EXPECT_EQ(single.segments[0].display_start_time, 0.25);
  EXPECT_EQ(single.segments[0].mic_device_id, "virtual_mic");

  const auto& multi = recent[1];
  EXPECT_EQ(multi.status, "failed");
  EXPECT_EQ(multi.error, "muxer failed writing ~/x.mp4");
  ASSERT_EQ(multi.segments.size(), 2u);
  EXPECT_EQ(multi.segments[0].camera_fps, 24u);

  const Json j = report_to_json(DiagnosticsReport{.recent_recordings = recent})["recentRecordings"];
  EXPECT_EQ(
      j[0]["segments"][0].dump(),
      R"({"displayFps":60,"displayDeviceId":"69","displayStartTime":0.25,"micDeviceId":"virtual_mic","micStartTime":2.0})");
  EXPECT_EQ(
      j[1]["segments"][0].dump(),
      R"({"displayFps":30,"cameraFps":24,"cameraDeviceId":"/dev/video0","cameraStartTime":0.5,)"
      R"("micGapSummary":{"total_overlap_trimmed_ms":3,"startup_overlap_trimmed_ms":1,"overlap_dropped_frames":4,"startup_overlap_drops":2},)"
      R"("systemAudioDeviceId":"rec_out.monitor","systemAudioStartTime":0.125})");
  // A segment without camera or audio tracks has only its frame rate.
  EXPECT_EQ(j[1]["segments"][1].dump(), R"({"displayFps":30})");
  std::vector<std::string> keys;
  for (const auto& [k, v] : j[1].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"index", "mode", "status", "created", "segments", "error"}));
}

TEST_F(RecentRecordings, StudioStatusesAndInstantStates) {
  const std::pair<const char*, std::string> cases[] = {
      {"in_progress", R"({"pretty_name":"p","segments":[],"status":{"status":"InProgress"}})"},
      {"needs_remux", R"({"pretty_name":"p","segments":[],"status":{"status":"NeedsRemux"}})"},
      {"complete", R"({"pretty_name":"p","segments":[],"status":{"status":"Complete"}})"},
      {"complete", R"({"pretty_name":"p","segments":[]})"},
  };
  for (const auto& [status, meta] : cases) {
    fs::remove_all(root_ / "r.rix");
    recording("r.rix", meta, 10);
    const auto recent = collect_recent_recordings(root_, 5);
    ASSERT_EQ(recent.size(), 1u) << meta;
    EXPECT_EQ(recent[0].mode, "studio");
    EXPECT_EQ(recent[0].status, status) << meta;
    EXPECT_FALSE(recent[0].error);
  }

  fs::remove_all(root_ / "r.rix");
  recording("r.rix", R"({"pretty_name":"p","recording":true})", 10);
  auto recent = collect_recent_recordings(root_, 5);
  EXPECT_EQ(recent.at(0).mode, "instant");
  EXPECT_EQ(recent.at(0).status, "in_progress");
  EXPECT_TRUE(recent.at(0).segments.empty());

  fs::remove_all(root_ / "r.rix");
  recording("r.rix", R"({"pretty_name":"p","error":"upload failed"})", 10);
  recent = collect_recent_recordings(root_, 5);
  EXPECT_EQ(recent.at(0).status, "failed");
  EXPECT_EQ(recent.at(0).error, "upload failed");
  EXPECT_TRUE(recent.at(0).segments.empty());
}

TEST_F(RecentRecordings, LinksToRecordingFoldersAreFollowedAndSortedByTheirOwnTime) {
  const fs::path target = root_ / "store";
  fs::create_directories(target / "linked-target");
  std::ofstream(target / "linked-target" / "recording-meta.json") << instant_complete(42);
  fs::create_directory(root_ / "recs");
  fs::create_directory_symlink(target / "linked-target", root_ / "recs" / "linked.rix");
  set_mtime(target / "linked-target", 1);                                 // the folder itself: old
  set_mtime(root_ / "recs" / "linked.rix", 50'000, AT_SYMLINK_NOFOLLOW);  // the link: newest
  const fs::path other = root_ / "recs" / "other.rix";
  fs::create_directory(other);
  std::ofstream(other / "recording-meta.json") << instant_complete(24);
  set_mtime(other, 40'000);
  fs::create_directory_symlink(root_ / "missing", root_ / "recs" / "dangling.rix");

  const auto recent = collect_recent_recordings(root_ / "recs", 5);
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[0].segments.at(0).display_fps, 42u);
  EXPECT_EQ(recent[1].segments.at(0).display_fps, 24u);
}

}  // namespace

namespace {

TEST_F(RecentRecordings, EntryOfARecordingFolderWithItsOwnTime) {
  const fs::path rec = recording("one.rix", std::nullopt, 1'234'567);
  std::ofstream(root_ / "file.rix") << "not a folder";
  fs::create_directories(root_ / "folder");
  // A link named like a recording, to a recording folder, with its own time.
  fs::create_directory_symlink(rec, root_ / "link.rix");
  set_mtime(root_ / "link.rix", 2'000'000, AT_SYMLINK_NOFOLLOW);

  const auto entry = recent_recording_entry(fs::directory_entry(rec));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->modified_secs, 1'234'567u);
  EXPECT_EQ(entry->modified_nanos, 0u);
  EXPECT_EQ(entry->path, rec);
  EXPECT_FALSE(recent_recording_entry(fs::directory_entry(root_ / "file.rix")));
  EXPECT_FALSE(recent_recording_entry(fs::directory_entry(root_ / "folder")));
  const auto link = recent_recording_entry(fs::directory_entry(root_ / "link.rix"));
  ASSERT_TRUE(link);
  EXPECT_EQ(link->modified_secs, 2'000'000u);
}

}  // namespace
