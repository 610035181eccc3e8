#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "rix/project/segment_layout.h"
#include "rix/test_support/temp_folder.h"

namespace fs = std::filesystem;
using namespace rix::project;

namespace {

class RecoveredFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // Answers of the media probe, by file; everything else has no rate and is no AAC file.
    probe_.video_fps = [this](const fs::path& p) -> std::optional<std::uint32_t> {
      probed_.push_back(p);
      auto it = fps_.find(p);
      return it == fps_.end() ? std::nullopt : std::optional(it->second);
    };
    probe_.is_aac_audio = [this](const fs::path& p) {
      probed_.push_back(p);
      return aac_.contains(p);
    };
  }

  fs::path touch(const std::string& relative) const {
    const fs::path p = dir_ / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
    return p;
  }

  rix::testing::TempFolder temp_;
  const fs::path& dir_ = temp_.path();
  SegmentMediaProbe probe_;
  std::map<fs::path, std::uint32_t> fps_;
  std::set<fs::path> aac_;
  std::vector<fs::path> probed_;
};

MultipleSegment earlier_segment(bool camera) {
  MultipleSegment s{.display = {"old/display.mp4", 60, 5.0, "screen-1"}};
  if (camera) s.camera = VideoMeta{"old/camera.mp4", 24, 5.5, "cam-1"};
  s.mic = AudioMeta{"old/mic.ogg", std::nullopt, "mic-1", AudioGapSummary{1, 0, 1, 0}};
  s.display_notch = DisplayNotch{0.4, 0.2, 0.05};
  return s;
}

}  // namespace

TEST(SegmentLayout, FolderNamesAreUnpadded) {
  EXPECT_EQ(segment_folder(0), "content/segments/segment-0");
  EXPECT_EQ(segment_folder(12), "content/segments/segment-12");
}

TEST_F(RecoveredFolder, WithoutEarlierMetadata) {
  const std::string seg = "content/segments/segment-3";
  touch(seg + "/cursor.json");
  fps_[dir_ / seg / "display.mp4"] = 60;
  const RecoveredSegment recovered{.index = 3, .camera = true, .mic_files = std::vector<fs::path>{dir_ / "mic.ogg"}};

  const MultipleSegment s = recovered_segment_meta(dir_, nullptr, recovered, probe_);
  EXPECT_EQ(s.display.path, seg + "/display.mp4");
  EXPECT_EQ(s.display.fps, 60u);
  EXPECT_FALSE(s.display.start_time);
  EXPECT_FALSE(s.display.device_id);
  ASSERT_TRUE(s.camera);
  EXPECT_EQ(s.camera->path, seg + "/camera.mp4");
  EXPECT_EQ(s.camera->fps, 30u);
  EXPECT_FALSE(s.camera->start_time);
  ASSERT_TRUE(s.mic);
  EXPECT_EQ(s.mic->path, seg + "/audio-input.ogg");
  EXPECT_FALSE(s.mic->gap_summary);
  EXPECT_FALSE(s.system_audio);
  EXPECT_EQ(s.cursor, seg + "/cursor.json");
  EXPECT_FALSE(s.keyboard);
  EXPECT_FALSE(s.display_notch);
}

TEST_F(RecoveredFolder, EarlierSegmentAtTheSamePosition) {
  const std::vector<MultipleSegment> four(4, earlier_segment(true));
  const RecoveredSegment recovered{
      .index = 3, .camera = true, .mic_files = std::vector<fs::path>{}, .system_audio_files = std::vector<fs::path>{}};
  const MultipleSegment s = recovered_segment_meta(dir_, &four, recovered, probe_);
  EXPECT_EQ(s.display.fps, 30u);  // the screen video does not open
  EXPECT_EQ(s.display.start_time, 5.0);
  EXPECT_EQ(s.display.device_id, "screen-1");
  ASSERT_TRUE(s.display_notch);
  EXPECT_EQ(s.display_notch->height, 0.05);
  EXPECT_EQ(s.camera->fps, 24u);
  EXPECT_EQ(s.camera->start_time, 5.5);
  EXPECT_EQ(s.camera->device_id, "cam-1");
  EXPECT_EQ(s.mic->start_time, 5.0);  // the earlier microphone had none: the screen's
  EXPECT_EQ(s.mic->device_id, "mic-1");
  EXPECT_FALSE(s.mic->gap_summary);
  EXPECT_EQ(s.system_audio->path, "content/segments/segment-3/system_audio.ogg");
  EXPECT_EQ(s.system_audio->start_time, 5.0);
  EXPECT_FALSE(s.system_audio->device_id);

  // Without an earlier camera: the screen's start and 30 frames per second.
  const std::vector<MultipleSegment> no_camera(4, earlier_segment(false));
  const MultipleSegment c = recovered_segment_meta(dir_, &no_camera, recovered, probe_);
  EXPECT_EQ(c.camera->fps, 30u);
  EXPECT_EQ(c.camera->start_time, 5.0);
  EXPECT_FALSE(c.camera->device_id);

  // Three earlier segments give segment 3 nothing.
  const std::vector<MultipleSegment> three(3, earlier_segment(true));
  const MultipleSegment n = recovered_segment_meta(dir_, &three, recovered, probe_);
  EXPECT_FALSE(n.display.start_time);
  EXPECT_FALSE(n.display_notch);
  EXPECT_EQ(n.camera->fps, 30u);
}

TEST_F(RecoveredFolder, KeyboardFileChoice) {
  const std::string seg = "content/segments/segment-0";
  const RecoveredSegment recovered{.index = 0};
  touch(seg + "/keyboard.json");
  EXPECT_EQ(recovered_segment_meta(dir_, nullptr, recovered, probe_).keyboard, seg + "/keyboard.json");
  touch(seg + "/keyboard.bin");
  EXPECT_EQ(recovered_segment_meta(dir_, nullptr, recovered, probe_).keyboard, seg + "/keyboard.bin");
  fs::create_directories(dir_ / "content/segments/segment-1/cursor.json");  // a folder counts
  EXPECT_EQ(recovered_segment_meta(dir_, nullptr, RecoveredSegment{.index = 1}, probe_).cursor,
            "content/segments/segment-1/cursor.json");
}

TEST_F(RecoveredFolder, AudioFileNames) {
  const fs::path seg = dir_ / "content/segments/segment-0";
  const fs::path m4a = touch("content/segments/segment-0/audio-input.M4A");
  aac_.insert(m4a);
  struct Case {
    std::vector<fs::path> files;
    const char* name;
  };
  const Case cases[] = {
      {{m4a}, "audio-input.m4a"},
      {{m4a, m4a}, "audio-input.ogg"},              // more than one file
      {{seg / "fragment.ogg"}, "audio-input.ogg"},  // another extension
      {{seg / ".m4a"}, "audio-input.ogg"},          // no extension: the dot is first
      {{seg / "x.mp4a"}, "audio-input.ogg"},
      {{}, "audio-input.ogg"},
  };
  for (const auto& c : cases) EXPECT_EQ(recovered_audio_file_name(seg, "audio-input", c.files, probe_), c.name);

  // A listed file that is not a regular file: the track's own ".m4a" is probed.
  probed_.clear();
  EXPECT_EQ(recovered_audio_file_name(seg, "system_audio", {seg / "gone.m4a"}, probe_), "system_audio.ogg");
  EXPECT_EQ(probed_, std::vector<fs::path>{seg / "system_audio.m4a"});
  aac_.insert(seg / "system_audio.m4a");
  EXPECT_EQ(recovered_audio_file_name(seg, "system_audio", {seg / "gone.m4a"}, probe_), "system_audio.m4a");
}
