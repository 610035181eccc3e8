#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "rix/json/json.h"
#include "rix/project/track_failures.h"
#include "rix/test_support/temp_folder.h"

namespace fs = std::filesystem;
using namespace rix::project;

namespace {

const std::string kRetains =
    "This recording retains a requested-track failure or incomplete diagnostics. Its original files are preserved. "
    "Open the recording folder to inspect them.";

// Two segments; segment 1 has no camera, no microphone, no system audio.
StudioRecordingMeta two_segments(std::optional<StudioRecordingStatus> status) {
  MultipleSegments multi;
  MultipleSegment full{
      .display = {"d0"}, .camera = VideoMeta{"c0"}, .mic = AudioMeta{"m0"}, .system_audio = AudioMeta{"s0"}};
  multi.segments = {full, MultipleSegment{.display = {"d1"}}};
  multi.status = std::move(status);
  return multi;
}

class Diagnostics : public ::testing::Test {
 protected:
  void write(const std::string& text) const { std::ofstream(dir_ / "recording-diagnostics.json") << text; }
  std::string access(const StudioRecordingMeta& studio) const {
    auto r = ensure_ordinary_media_access(studio, dir_);
    return r ? std::string("allowed") : r.error();
  }

  rix::testing::TempFolder temp_;
  const fs::path& dir_ = temp_.path();
};

const std::string kLegacy =
    R"({"version": 1, "segments": [{"segmentIndex": 1, "trackFailures": [{"stage": "stop", "error": "x", "track": "camera"}]}]})";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

}  // namespace

TEST_F(Diagnostics, FailedRecordingIsRefusedWithoutReadingTheFile) {
  write("not json");
  EXPECT_EQ(access(two_segments(StudioStatusFailed{"camera lost"})),
            "This recording failed: camera lost. Its original files are preserved and may contain incomplete tracks. "
            "Open the recording folder to inspect them.");
}

TEST_F(Diagnostics, NoFileAllows) {
  EXPECT_EQ(access(SingleSegment{}), "allowed");
  EXPECT_EQ(access(two_segments(StudioStatusComplete{})), "allowed");
  EXPECT_EQ(access(two_segments(StudioStatusInProgress{})), "allowed");
}

TEST_F(Diagnostics, UnreadableOrInvalidFilesAreRefused) {
  fs::create_directory(dir_ / "recording-diagnostics.json");
  EXPECT_EQ(access(SingleSegment{}),
            "Cannot verify preserved recording diagnostics: Is a directory. Original files are unchanged.");
  fs::remove(dir_ / "recording-diagnostics.json");
  write("{\"segments\": [");
  EXPECT_EQ(access(SingleSegment{}),
            "Cannot verify preserved recording diagnostics: EOF while parsing a list at line 1 column 14. Original "
            "files are unchanged.");
}

TEST_F(Diagnostics, CleanLegacyAndRetainedFailures) {
  const auto complete = two_segments(StudioStatusComplete{});
  const std::pair<std::string, bool> cases[] = {
      {R"({"segments": []})", true},
      {R"({"segments": [{"trackFailures": []}, {"trackFailures": []}]})", true},
      {R"({"segments": [{}]})", false},
      {"[]", false},
      {R"({"version": 1})", false},
      {R"({"segments": [{"trackFailures": [{"stage": "stop"}]}]})", false},
      {kLegacy, true},
      {replaced(kLegacy, "\"version\": 1", "\"version\": 2"), false},
      {replaced(kLegacy, "\"version\": 1", "\"version\": 1.0"), false},
      {replaced(kLegacy, "\"stop\"", "\"start\""), false},
      {replaced(kLegacy, "\"stop\"", "\"runtime\""), true},
      {replaced(kLegacy, "\"segmentIndex\": 1", "\"segmentIndex\": 0"), false},  // segment 0 has a camera
      {replaced(kLegacy, "\"segmentIndex\": 1", "\"segmentIndex\": 2"), false},  // only two segments
      {replaced(kLegacy, "\"segmentIndex\": 1", "\"segmentIndex\": -1"), false},
      {replaced(kLegacy, "\"error\": \"x\", ", ""), false},
      {replaced(kLegacy, "\"error\": \"x\"", "\"error\": 5"), false},
      {replaced(kLegacy, "\"camera\"", "\"screen\""), false},
  };
  for (const auto& [text, allowed] : cases) {
    write(text);
    EXPECT_EQ(access(complete), allowed ? "allowed" : kRetains) << text;
  }
  write(kLegacy);
  EXPECT_EQ(access(two_segments(StudioStatusNeedsRemux{})), "allowed");
  EXPECT_EQ(access(two_segments(StudioStatusInProgress{})), kRetains);
  EXPECT_EQ(access(two_segments(std::nullopt)), kRetains);
  EXPECT_EQ(access(SingleSegment{}), kRetains);
}

TEST(LegacyTrackFailures, ListsEveryOmittedTrackInFileOrder) {
  auto doc = rix::json::from_str<rix::json::Content>(
      R"({"version": 1, "segments": [
           {"segmentIndex": 1, "trackFailures": [
              {"stage": "stop", "error": "a", "track": "systemAudio"},
              {"stage": "runtime", "error": "b", "track": "microphone"}]},
           {"segmentIndex": 0, "trackFailures": []},
           {"segmentIndex": 1, "trackFailures": [{"stage": "stop", "error": "c", "track": "camera"}]}]})");
  ASSERT_TRUE(doc);
  auto list = legacy_omitted_track_failures(two_segments(StudioStatusComplete{}), *doc);
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<OmittedTrackFailure>{{1, "systemAudio"}, {1, "microphone"}, {1, "camera"}}));

  auto empty = rix::json::from_str<rix::json::Content>(R"({"version": 1, "segments": []})");
  auto none = legacy_omitted_track_failures(two_segments(StudioStatusNeedsRemux{}), *empty);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(StudioStatus, EffectiveStatus) {
  EXPECT_TRUE(std::holds_alternative<StudioStatusComplete>(studio_status(SingleSegment{})));
  EXPECT_TRUE(std::holds_alternative<StudioStatusComplete>(studio_status(two_segments(std::nullopt))));
  EXPECT_TRUE(std::holds_alternative<StudioStatusNeedsRemux>(studio_status(two_segments(StudioStatusNeedsRemux{}))));
  EXPECT_EQ(std::get<StudioStatusFailed>(studio_status(two_segments(StudioStatusFailed{"e"}))).error, "e");
}
