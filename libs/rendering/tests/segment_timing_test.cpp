#include <gtest/gtest.h>

#include <cmath>

#include "rix/rendering/segment_timing.h"

using namespace rix::rendering;
namespace project = rix::project;

namespace {

project::VideoMeta video(std::optional<double> start, std::uint32_t fps = 30) {
  project::VideoMeta v;
  v.fps = fps;
  v.start_time = start;
  return v;
}

project::AudioMeta audio(std::optional<double> start) {
  project::AudioMeta a;
  a.start_time = start;
  return a;
}

}  // namespace

TEST(SegmentTiming, CommonStartAndOffsets) {
  project::MultipleSegment s;
  s.display = video(1.0, 60);
  s.camera = video(1.2, 30);
  s.mic = audio(1.5);
  project::MultipleSegments m;
  m.segments = {project::MultipleSegment{}, s};
  m.segments[0].display = video(std::nullopt, 25);
  const project::StudioRecordingMeta meta = m;
  const SegmentVideoTiming t = segment_video_timing(meta, 1);
  EXPECT_EQ(t.common_start, 1.5);
  EXPECT_DOUBLE_EQ(t.display_offset, 0.5);
  EXPECT_DOUBLE_EQ(t.camera_offset, 0.3);
  EXPECT_EQ(t.display_frame_rate, 60U);
  EXPECT_EQ(t.camera_frame_rate, 30U);
  // The screen without a start: no common start.
  EXPECT_EQ(segment_video_timing(meta, 0), (SegmentVideoTiming{std::nullopt, std::nullopt, 0, 0, 25}));
  // A microphone without a start time: none either.
  m.segments[1].mic = audio(std::nullopt);
  const SegmentVideoTiming no_mic = segment_video_timing(project::StudioRecordingMeta{m}, 1);
  EXPECT_FALSE(no_mic.common_start);
  EXPECT_EQ(no_mic.display_offset, 0.0);
  // A NaN start is left out of the maximum.
  m.segments[1].mic = audio(std::nan(""));
  EXPECT_EQ(segment_video_timing(project::StudioRecordingMeta{m}, 1).common_start, 1.2);
}

TEST(SegmentTiming, SingleSegment) {
  project::SingleSegment s;
  s.display = video(3.0, 24);
  s.camera = video(2.0, 15);
  const SegmentVideoTiming t = segment_video_timing(project::StudioRecordingMeta{s}, 0);
  EXPECT_FALSE(t.common_start);
  EXPECT_EQ(t.display_frame_rate, 24U);
  EXPECT_EQ(t.camera_frame_rate, 15U);
  EXPECT_EQ(t.camera_offset, 0.0);
}
