#include <gtest/gtest.h>

#include "remux_fixture.h"
#include "rix/media_core/probe.h"

namespace fs = std::filesystem;
using namespace rix::media_core;
namespace t = rix::media_core::testing;

namespace {

// Shared media, made once for the whole program.
struct Media {
  t::TempDir dir;
  fs::path av = dir.path() / "av.mp4";     // 2 s video + audio
  fs::path audio = dir.path() / "a1.m4a";  // 1 s audio only
  Media() {
    EXPECT_TRUE(t::make_video(av, 2, true));
    EXPECT_TRUE(t::make_audio(audio, 1));
  }
};

const Media& media() {
  static const Media m;
  return m;
}

}  // namespace

TEST(MediaProbe, AnswersForVideoAudioAndMissingFiles) {
  const auto& m = media();
  EXPECT_EQ(get_video_fps(m.av), 30u);
  const auto d = get_media_duration(m.av);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->seconds, 2u);
  EXPECT_TRUE(probe_media_valid(m.av));
  EXPECT_TRUE(probe_video_can_decode(m.av));
  EXPECT_TRUE(probe_video_seek_points(m.av, 8)) << probe_video_seek_points(m.av, 8).error();

  EXPECT_FALSE(get_video_fps(m.audio));
  EXPECT_TRUE(get_media_duration(m.audio));
  EXPECT_EQ(probe_video_can_decode(m.audio).error(), "No video stream found");
  EXPECT_EQ(probe_video_seek_points(m.audio, 8).error(), "No video stream found");

  const fs::path missing = m.dir.path() / "missing.mp4";
  EXPECT_FALSE(get_video_fps(missing));
  EXPECT_FALSE(get_media_duration(missing));
  EXPECT_FALSE(probe_media_valid(missing));
  EXPECT_EQ(probe_video_can_decode(missing).error(), "Failed to open file: No such file or directory");
  EXPECT_EQ(probe_video_seek_points(missing, 8).error(), "Failed to open file: No such file or directory");
}

TEST(MediaProbe, QuietScopeRestoresTheLogLevel) {
  av_log_set_level(AV_LOG_WARNING);
  EXPECT_FALSE(probe_media_valid("/nonexistent/x.mp4"));
  EXPECT_EQ(av_log_get_level(), AV_LOG_WARNING);
}

TEST(MediaProbe, FrameRateRounding) {
  EXPECT_EQ(rounded_frame_rate({30000, 1001}), 30u);
  EXPECT_EQ(rounded_frame_rate({24000, 1001}), 24u);
  EXPECT_EQ(rounded_frame_rate({0, 1}), 0u);
  EXPECT_EQ(rounded_frame_rate({1, 0}), std::nullopt);
}

TEST(MediaProbe, SeekPoints) {
  using V = std::vector<std::int64_t>;
  const struct {
    std::int64_t duration;
    unsigned count;
    V points;
  } cases[] = {
      {1'000'000, 8, {0, 10000, 50000, 250000, 500000, 750000, 900000}},
      {10'000'000, 8, {0, 100000, 500000, 2500000, 5000000, 7500000, 9000000, 9750000}},
      {200'000, 8, {0, 2000, 10000, 50000, 100000, 150000, 180000}},
      {10'000'000, 0, {0, 9000000, 9750000}},
      {10'000'000, 3, {0, 9000000, 9750000}},
      {10'000'000, 9, {0, 100000, 500000, 1000000, 2500000, 5000000, 7500000, 9000000, 9750000}},
      {10'000'000, 40, {0, 100000, 500000, 1000000, 2500000, 5000000, 7500000, 9000000, 9750000}},
      {0, 8, {0}},
      {AV_NOPTS_VALUE, 8, {0}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(seek_probe_points(c.duration, c.count), c.points) << c.duration << " " << c.count;
}
