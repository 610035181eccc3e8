// Loudness measurement against FFmpeg's own meter, the filter graph's shape
// and errors, and the levelling chain's text and effect.

#include "rix/audio/voice_level.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>

#include "voice_media.h"

extern "C" {
#include <libavutil/error.h>
}

#include "rix/test_support/result.h"

namespace rix::audio {
namespace {

using testing::TempDir;

TEST(VoiceLevel, NumbersAndLayoutsAsFilterArgumentsWantThem) {
  const std::pair<float, std::string_view> numbers[] = {
      {-12.0F, "-12"},   {6.0F, "6"},   {-1.5F, "-1.5"}, {0.17677669F, "0.17677669"}, {0.1767767F, "0.1767767"},
      {0.125F, "0.125"}, {24.0F, "24"}, {0.0F, "0"},     {1e-7F, "0.0000001"},
  };
  for (const auto& [value, text] : numbers) EXPECT_EQ(filter_number(value), text) << value;
  EXPECT_EQ(default_layout_mask(1), 0x4U);
  EXPECT_EQ(default_layout_mask(2), 0x3U);
}

TEST(VoiceLevel, LevellingChainByChannelCount) {
  const VoiceProfile profile{6.0F, -1.5F};
  EXPECT_EQ(profile.filter(2),
            "volume=6dB,acompressor=threshold=0.125:ratio=2:attack=15:release=180:knee=2.828:makeup=1,volume=-1.5dB,"
            "aresample=192000,alimiter=limit=0.841395:attack=5:release=80:level=false:latency=true,aresample=48000");
  EXPECT_NE(profile.filter(1).find("acompressor=threshold=0.17677669:"), std::string::npos);
  EXPECT_NE(VoiceProfile{}.filter(1).find("volume=0dB,"), std::string::npos);
}

TEST(VoiceLevel, MissingFilterIsFilterNotFound) {
  auto built = VoiceFilter::create(2, "volume=2dB,no_such_filter_here=1");
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().code, AVERROR_FILTER_NOT_FOUND);
  // A description that is wrong in another way keeps FFmpeg's own error.
  auto bad = VoiceFilter::create(1, "volume=volume=");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().code, AVERROR_FILTER_NOT_FOUND);
}

TEST(VoiceLevel, MeasureOfNothingIsAbsent) {
  auto empty = measure({}, 2, "anull");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->has_value());
  const std::vector<float> silence(48000 * 2, 0.0F);
  // The meter reads digital silence as its floor, -70 LUFS.
  auto silent = measure(silence, 1, "anull");
  ASSERT_TRUE(silent);
  EXPECT_TRUE(!silent->has_value() || **silent <= -69.9F);
  EXPECT_FALSE(measure(silence, 1, "not_a_filter"));
}

// Lengths that are not whole 100 ms blocks: the partial block counts too, as
// FFmpeg's meter over the same samples shows.
TEST(VoiceLevel, MeasureAgreesWithFfmpegEbur128) {
  TempDir dir;
  struct Case {
    std::string graph;
    int channels;
  } cases[] = {
      {"sine=frequency=1000:sample_rate=48000:duration=3.05", 1},
      {"sine=frequency=440:sample_rate=48000:duration=2.37,volume=-9dB", 2},
      {"anoisesrc=color=pink:amplitude=0.2:sample_rate=48000:duration=1.5:seed=3", 2},
  };
  for (const auto& c : cases) {
    const auto samples = testing::lavfi(dir, c.graph, c.channels);
    ASSERT_FALSE(samples.empty());
    const auto ours = measure(samples, static_cast<std::uint16_t>(c.channels), "anull");
    ASSERT_OK(ours);
    ASSERT_TRUE(ours->has_value()) << c.graph;
    const auto theirs = testing::reference_loudness(dir, samples, c.channels);
    ASSERT_TRUE(theirs) << c.graph;
    EXPECT_NEAR(**ours, *theirs, 0.1) << c.graph;
  }
  // A filter before the meter is measured with it: +6 dB reads 6 LU louder.
  const auto tone = testing::lavfi(dir, "sine=frequency=1000:sample_rate=48000:duration=1", 1);
  const auto plain = measure(tone, 1, "anull");
  const auto louder = measure(tone, 1, "volume=6dB");
  ASSERT_TRUE(plain && louder && plain->has_value() && louder->has_value());
  EXPECT_NEAR(**louder - **plain, 6.0, 0.05);
}

TEST(VoiceLevel, ProcessDelaysThenCatchesUpAndLimitsPeaks) {
  TempDir dir;
  const auto tone = testing::lavfi(dir, "sine=frequency=300:sample_rate=48000:duration=2", 2);
  auto built = VoiceFilter::create(2, VoiceProfile{24.0F, 6.0F}.filter(2));
  ASSERT_OK(built);
  VoiceFilter graph = std::move(*built);
  std::deque<float> out;
  const std::size_t block = 480 * 2;
  ASSERT_TRUE(graph.process(std::span(tone).first(block), out));
  EXPECT_LT(out.size(), block);  // the resamplers and the limiter hold samples back
  for (std::size_t at = block; at + block <= tone.size(); at += block) {
    ASSERT_TRUE(graph.process(std::span(tone).subspan(at, block), out));
  }
  EXPECT_EQ(graph.next_pts(), static_cast<std::int64_t>(tone.size() / 2));
  EXPECT_EQ(out.size() % 2, 0U);
  EXPECT_GT(out.size(), tone.size() - 2 * 48 * 20);  // behind by at most ~20 ms
  EXPECT_LE(out.size(), tone.size());
  // A tone peaking at 1/8 reaches 0 dBFS after gain, compressor and trim; the
  // limiter keeps it near -1.5 dBFS.
  float peak = 0.0F;
  for (std::size_t i = out.size() / 2; i < out.size(); ++i) peak = std::max(peak, std::fabs(out[i]));
  EXPECT_LT(peak, 0.87F);
  EXPECT_GT(peak, 0.7F);
}

}  // namespace
}  // namespace rix::audio
