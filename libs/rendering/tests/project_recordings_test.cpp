#include "rix/rendering/project_recordings.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <fmt/format.h>

#include "rix/test_support/result.h"
#include "rix/test_support/temp_folder.h"

namespace rix::rendering {
namespace {

bool ffmpeg(const std::string& args) {
  return std::system(fmt::format("ffmpeg -nostdin -hide_banner -loglevel error -y {}", args).c_str()) == 0;
}

class ProjectRecordings : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& d = dir_.path();
    ASSERT_TRUE(ffmpeg(fmt::format("-f lavfi -i testsrc2=size=320x240:rate=30000/1001 -t 2 -c:v libx264 \"{}\"",
                                   (d / "display.mp4").string())));
    ASSERT_TRUE(ffmpeg(fmt::format("-f lavfi -i testsrc2=size=160x120:rate=30 -t 2.5 -c:v libx264 \"{}\"",
                                   (d / "camera.mp4").string())));
    ASSERT_TRUE(ffmpeg(fmt::format("-f lavfi -i sine=d=1:r=48000 -ac 2 -c:a aac \"{}\"", (d / "mic.m4a").string())));
  }
  rix::testing::TempFolder dir_;
};

TEST_F(ProjectRecordings, SingleSegmentFacts) {
  project::SingleSegment single{.display = {.path = "display.mp4"}, .audio = project::AudioMeta{.path = "mic.m4a"}};
  ASSERT_OK_AND_ASSIGN(auto meta, ProjectRecordingsMeta::create(dir_.path(), project::StudioRecordingMeta(single)));
  ASSERT_EQ(meta.segments.size(), 1u);
  const auto& s = meta.segments[0];
  EXPECT_EQ(s.display.width, 320u);
  EXPECT_EQ(s.display.fps, 30u);  // 30000/1001 rounds to 30
  EXPECT_NEAR(s.display.duration, 2.0, 0.1);
  EXPECT_FALSE(s.camera);
  ASSERT_TRUE(s.mic);
  EXPECT_EQ(s.mic->sample_rate, 48000u);
  EXPECT_EQ(s.mic->channels, 2u);
  EXPECT_FALSE(s.system_audio);
}

TEST_F(ProjectRecordings, StartTimeRuleAndDroppedAudio) {
  project::MultipleSegment seg{.display = {.path = "display.mp4", .start_time = 0.5},
                               .camera = project::VideoMeta{.path = "camera.mp4", .start_time = 0.25},
                               .mic = project::AudioMeta{.path = "mic.m4a"}};
  ASSERT_OK_AND_ASSIGN(auto meta,
                       ProjectRecordingsMeta::create(dir_.path(), project::MultipleSegments{.segments = {seg}}));
  // The microphone without a start time is dropped; the segment loads.
  EXPECT_FALSE(meta.segments[0].mic);
  EXPECT_DOUBLE_EQ(meta.segments[0].display.start_time, 0.5);
  EXPECT_NEAR(meta.segments[0].duration(), 2.5, 0.1);

  // The system audio is examined first and decides: without a start time, a
  // display with one is a mismatch (and with one, a display without one
  // misses it).
  project::MultipleSegment mismatch{.display = {.path = "display.mp4", .start_time = 0.0},
                                    .system_audio = project::AudioMeta{.path = "mic.m4a"}};
  auto failed = ProjectRecordingsMeta::create(dir_.path(), project::MultipleSegments{.segments = {seg, mismatch}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "segment 1 / video / Start time mismatch");
  project::MultipleSegment missing{.display = {.path = "display.mp4"},
                                   .system_audio = project::AudioMeta{.path = "mic.m4a", .start_time = 0.0}};
  EXPECT_EQ(ProjectRecordingsMeta::create(dir_.path(), project::MultipleSegments{.segments = {missing}}).error(),
            "segment 0 / video / Missing start time");

  project::MultipleSegment broken_camera{.display = {.path = "display.mp4"},
                                         .camera = project::VideoMeta{.path = "mic.m4a"}};
  auto no_video = ProjectRecordingsMeta::create(dir_.path(), project::MultipleSegments{.segments = {broken_camera}});
  EXPECT_EQ(no_video.error(), "segment 0 / camera / No video stream found");
}

TEST_F(ProjectRecordings, DurationIgnoresSystemAudio) {
  SegmentRecordings s;
  s.display.duration = 10;
  s.camera = Video{.duration = 10.2};
  s.mic = Audio{.duration = 9.9};
  s.system_audio = Audio{.duration = 12};
  EXPECT_DOUBLE_EQ(s.duration(), 10.2);
}

TEST_F(ProjectRecordings, FragmentedDisplayFolder) {
  const auto folder = dir_.path() / "display";
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(ffmpeg(fmt::format(
      "-f lavfi -i testsrc2=size=320x240:rate=30 -t 2 -c:v libx264 -f hls -hls_time 0.5 -hls_segment_type fmp4 "
      "-hls_fmp4_init_filename init.mp4 -hls_segment_filename \"{}/segment_%03d.m4s\" \"{}/index.m3u8\"",
      folder.string(), folder.string())));
  ASSERT_OK_AND_ASSIGN(auto v, open_video(folder, 0.0));
  EXPECT_EQ(v.width, 320u);
  EXPECT_EQ(v.fps, 30u);
  EXPECT_GT(v.duration, 0.0);
}

}  // namespace
}  // namespace rix::rendering
