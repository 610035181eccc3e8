// Frame accuracy of the asset-reader decoder thread against the ffmpeg
// program's own decode (framemd5): every frame in order, the last one
// included, 200 random times, and seeking then scrubbing back and forth.

#include <random>

#include <gtest/gtest.h>

#include "reader_fixture.h"
#include "rix/log/capture.h"
#include "rix/test_support/result.h"
#include "thread_fixture.h"

namespace rix::decoder {
namespace {

using namespace rix::decoder::testing;

struct VideoCase {
  std::string name;
  std::string source;  // lavfi source
  std::string extra;   // encoder options
  double fps;          // the recording's frame rate the thread numbers frames at
};

class AccuracyTest : public ::testing::TestWithParam<VideoCase> {
 protected:
  void SetUp() override {
    path_ = make_video(dir_, GetParam().name + ".mp4", GetParam().source, GetParam().extra);
    reference_ = framemd5(path_);
    ASSERT_GT(reference_.size(), 10u);
  }
  rix::testing::TempFolder dir_;
  std::filesystem::path path_;
  std::vector<ReferenceFrame> reference_;
};

TEST_P(AccuracyTest, EveryFrameInOrderMatchesFfmpegIncludingTheLast) {
  RunningDecoder decoder(path_, GetParam().fps);
  ASSERT_OK(decoder.ready);
  for (std::size_t i = 0; i < reference_.size(); ++i) {
    auto got = decoder.get(reference_[i].time);
    ASSERT_TRUE(got) << "frame " << i << " at " << reference_[i].time;
    ASSERT_EQ(frame_md5(got->frame), reference_[i].md5) << "frame " << i << " of " << reference_.size();
  }
}

TEST_P(AccuracyTest, RandomTimesGiveTheFrameShownThen) {
  RunningDecoder decoder(path_, GetParam().fps);
  ASSERT_OK(decoder.ready);
  std::mt19937 rng(17);
  const double end = reference_.back().time + 0.5 / GetParam().fps;
  std::uniform_real_distribution<double> pick(0.0, end);
  std::uniform_int_distribution<std::size_t> exact(0, reference_.size() - 1);
  for (int i = 0; i < 200; ++i) {
    // Half are exact presentation times (the frame boundary itself).
    const double t = (i % 2 == 0) ? reference_[exact(rng)].time : pick(rng);
    const std::size_t want = frame_shown_at(reference_, t);
    auto got = decoder.get(t);
    ASSERT_TRUE(got) << "time " << t;
    ASSERT_EQ(frame_md5(got->frame), reference_[want].md5)
        << "request " << i << " time " << t << " want frame " << want << " got " << got->number;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Videos, AccuracyTest,
    ::testing::Values(
        VideoCase{"yuv420p_30", "testsrc2=size=320x240:rate=30:duration=8", "-c:v libx264 -pix_fmt yuv420p -g 30 -bf 2",
                  30.0},
        VideoCase{"ntsc_2997", "testsrc2=size=320x240:rate=30000/1001:duration=8",
                  "-c:v libx264 -pix_fmt yuv420p -g 30 -bf 2", 30000.0 / 1001.0},
        VideoCase{"odd_1281x721", "testsrc=size=1281x721:rate=30:duration=3",
                  "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -g 25 -pix_fmt yuv420p", 30.0},
        VideoCase{"nv12_source", "testsrc2=size=320x240:rate=30:duration=4", "-c:v rawvideo -pix_fmt nv12 -f nut",
                  30.0},
        // Variable frame rate: frames 10-14, 40-59 and 100-104 missing.
        VideoCase{"vfr_gaps", "testsrc2=size=320x240:rate=30:duration=6",
                  "-vf \"select='not(between(n\\,10\\,14)+between(n\\,40\\,59)+between(n\\,100\\,104))'\" -fps_mode "
                  "passthrough -c:v libx264 -pix_fmt yuv420p -g 30 -bf 2",
                  30.0}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(AssetReaderScrub, SeekThenScrubBackAndForthGivesExactFrames) {
  rix::testing::TempFolder dir;
  const auto path = make_video(dir, "scrub.mp4", "testsrc2=size=320x240:rate=30:duration=20",
                               "-c:v libx264 -pix_fmt yuv420p -g 60 -bf 2");
  const auto reference = framemd5(path);
  ASSERT_EQ(reference.size(), 600u);
  log::ScopedCapture capture;
  RunningDecoder decoder(path, 30.0);
  ASSERT_OK(decoder.ready);
  std::vector<std::size_t> frames{0, 1, 2, 450, 300, 520, 120, 590, 10, 599, 200, 201, 202, 203, 150, 160, 140};
  for (std::size_t f : frames) {
    auto got = decoder.get(reference[f].time);
    ASSERT_TRUE(got) << f;
    EXPECT_EQ(got->number, f);
    ASSERT_EQ(frame_md5(got->frame), reference[f].md5) << "frame " << f;
  }
  // Jumps of many frames are scrubbing: readers were added at the new places.
  EXPECT_GE(capture->count("Created decoder instance on demand for non-sequential access"), 1u);
  EXPECT_EQ(capture->count("Built keyframe index"), 1u);
}

TEST(AssetReaderScrub, KnownFrameIndexIsUsedAsIs) {
  rix::testing::TempFolder dir;
  const auto path =
      make_video(dir, "export.mp4", "testsrc2=size=160x120:rate=30:duration=3", "-c:v libx264 -pix_fmt yuv420p -g 30");
  const auto reference = framemd5(path);
  RunningDecoder decoder(path, 30.0);
  ASSERT_OK(decoder.ready);
  // A time a hair below the frame's start (as a float time would be) still
  // gives frame 57 when the caller passes the index.
  auto got = decoder.get(57.0 / 30.0 - 1e-3, 0, 57u);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->number, 57u);
  EXPECT_EQ(frame_md5(got->frame), reference[57].md5);
}

}  // namespace
}  // namespace rix::decoder
