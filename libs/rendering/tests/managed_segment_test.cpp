#include "rix/rendering/managed_segment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "rix/rt/runtime.h"
#include "rix/test_support/result.h"
#include "rix/test_support/temp_folder.h"

namespace rix::rendering {
namespace {

using decoder::ManagedSegmentError;
using media_core::relocatable_source::RelocatableSource;

constexpr const char* kOutside = "Segment index is outside the stopped metadata";
constexpr const char* kInvalid = "Track layout, FPS, or start times are invalid";

project::VideoMeta video(std::optional<double> start, std::uint32_t fps) {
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

// Two segments; the second has screen 1.0 s at 60 fps, camera 1.2 s at 30 fps
// and microphone 1.5 s.
project::MultipleSegments two_segments() {
  project::MultipleSegments m;
  project::MultipleSegment first;
  first.display = video(0.0, 30);
  project::MultipleSegment second;
  second.display = video(1.0, 60);
  second.camera = video(1.2, 30);
  second.mic = audio(1.5);
  m.segments = {first, second};
  return m;
}

TEST(ManagedSegmentTiming, ValidTimingIsTheSegmentsTiming) {
  const project::StudioRecordingMeta meta = two_segments();
  ASSERT_OK_AND_ASSIGN(auto t, validated_segment_timing(1, meta, true));
  EXPECT_EQ(t, segment_video_timing(meta, 1));
  EXPECT_EQ(t.common_start, 1.5);
  ASSERT_OK_AND_ASSIGN(auto first, validated_segment_timing(0, meta, false));
  EXPECT_EQ(first.display_frame_rate, 30u);

  project::SingleSegment single;
  single.display = video(std::nullopt, 24);  // a single segment needs no start times
  ASSERT_OK_AND_ASSIGN(auto s, validated_segment_timing(0, project::StudioRecordingMeta{single}, false));
  EXPECT_EQ(s.display_frame_rate, 24u);
}

TEST(ManagedSegmentTiming, RefusedLayouts) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::function<project::StudioRecordingMeta()> meta;
    std::size_t index;
    bool camera;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"index past the segments", [] { return project::StudioRecordingMeta{two_segments()}; }, 3, true, kOutside},
      {"index 1 of a single segment",
       [] {
         project::SingleSegment s;
         s.display = video(0.0, 30);
         return project::StudioRecordingMeta{s};
       },
       1, false, kOutside},
      {"microphone without a start time",
       [] {
         auto m = two_segments();
         m.segments[1].mic = audio(std::nullopt);
         return project::StudioRecordingMeta{m};
       },
       1, true, kInvalid},
      {"screen without a start time",
       [] {
         auto m = two_segments();
         m.segments[1].display.start_time.reset();
         return project::StudioRecordingMeta{m};
       },
       1, true, kInvalid},
      {"infinite system-audio start",
       [inf] {
         auto m = two_segments();
         m.segments[1].system_audio = audio(inf);
         return project::StudioRecordingMeta{m};
       },
       1, true, kInvalid},
      {"camera input without a camera track", [] { return project::StudioRecordingMeta{two_segments()}; }, 0, true,
       kInvalid},
      {"camera track without a camera input", [] { return project::StudioRecordingMeta{two_segments()}; }, 1, false,
       kInvalid},
      {"screen frame rate 0",
       [] {
         auto m = two_segments();
         m.segments[1].display.fps = 0;
         return project::StudioRecordingMeta{m};
       },
       1, true, kInvalid},
      {"camera frame rate 0",
       [] {
         auto m = two_segments();
         m.segments[1].camera->fps = 0;
         return project::StudioRecordingMeta{m};
       },
       1, true, kInvalid},
  };
  for (const auto& c : cases) {
    const auto t = validated_segment_timing(c.index, c.meta(), c.camera);
    ASSERT_FALSE(t.has_value()) << c.name;
    EXPECT_EQ(t.error().source, ManagedSegmentError::Source::Message) << c.name;
    EXPECT_EQ(t.error().message, c.error) << c.name;
  }
}

class ManagedSegmentInputTest : public ::testing::Test {
 protected:
  decoder::ManagedVideoTrackInput track(const char* folder) {
    return decoder::ManagedVideoTrackInput{source_, {std::filesystem::path(folder) / "init.mp4"}};
  }
  rix::testing::TempFolder dir_;
  RelocatableSource source_ = RelocatableSource::create(dir_.path()).value();
};

TEST_F(ManagedSegmentInputTest, MatchesOnlyTheSameTiming) {
  const project::StudioRecordingMeta stopped = two_segments();
  ASSERT_OK_AND_ASSIGN(auto input, ManagedSegmentVideoInput::create(1, stopped, track("display"), track("camera")));
  EXPECT_EQ(input.segment_index(), 1u);
  EXPECT_EQ(input.timing(), segment_video_timing(stopped, 1));
  EXPECT_TRUE(input.matches_metadata(stopped));

  for (const double shift : {1e-9, 0.25, -0.5}) {
    auto changed = two_segments();
    changed.segments[1].camera->start_time = *changed.segments[1].camera->start_time + shift;
    EXPECT_FALSE(input.matches_metadata(project::StudioRecordingMeta{changed})) << shift;
  }
  auto other_rate = two_segments();
  other_rate.segments[1].display.fps = 30;
  EXPECT_FALSE(input.matches_metadata(project::StudioRecordingMeta{other_rate}));
  auto no_camera = two_segments();
  no_camera.segments[1].camera.reset();
  EXPECT_FALSE(input.matches_metadata(project::StudioRecordingMeta{no_camera}));
  // Another segment changing leaves this one's timing alone.
  auto other_segment = two_segments();
  other_segment.segments[0].display.start_time = 7.0;
  EXPECT_TRUE(input.matches_metadata(project::StudioRecordingMeta{other_segment}));

  // Building refuses what validation refuses.
  const auto refused = ManagedSegmentVideoInput::create(1, stopped, track("display"), std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, kInvalid);
}

TEST_F(ManagedSegmentInputTest, DecodersStartAtTheTimingsOffsets) {
  const project::StudioRecordingMeta stopped = two_segments();
  ASSERT_OK_AND_ASSIGN(auto input, ManagedSegmentVideoInput::create(1, stopped, track("display"), track("camera")));
  const auto decoders = spawn_managed_segment_decoders(input, false);
  EXPECT_EQ(decoders->segment_index(), 1u);
  ASSERT_TRUE(decoders->screen().has_value());
  ASSERT_TRUE(decoders->camera().has_value());
  EXPECT_DOUBLE_EQ(decoders->screen()->start_offset, input.timing().display_offset);
  EXPECT_DOUBLE_EQ(decoders->camera()->start_offset, input.timing().camera_offset);
  // The tracks' files do not exist: the pair reports the screen's failure.
  rt::Runtime rt;
  const auto waited = rt.handle().block_on(decoder::wait_for_terminal_error(decoders));
  ASSERT_TRUE(waited);
  EXPECT_NE(waited->source, ManagedSegmentError::Source::Message) << waited->display();
  auto [screen_stop, camera_stop] = decoders->stop_handles();
  ASSERT_TRUE(screen_stop && camera_stop);
  screen_stop->cancel();
  camera_stop->cancel();
  decoders->screen()->control->join();
  decoders->camera()->control->join();
}

}  // namespace
}  // namespace rix::rendering
