#include "rix/audio/audio_data.h"

#include <cmath>

#include <gtest/gtest.h>

#include "decode_fixture.h"
#include "rix/log/capture.h"
#include "rix/test_support/result.h"

namespace t = rix::audio::testing;
using rix::audio::AudioData;

namespace {

class AudioDataTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dir_ = new t::TempDir(); }
  static void TearDownTestSuite() { delete dir_; }
  static const std::filesystem::path& dir() { return dir_->path(); }
  static t::TempDir* dir_;
};
t::TempDir* AudioDataTest::dir_ = nullptr;

struct FormatCase {
  const char* name;
  int rate;
  int channels;
  std::uint16_t expected_channels;
};

}  // namespace

TEST_F(AudioDataTest, DecodesAnyRateAndLayoutTo48kMonoOrStereo) {
  for (const auto& c : {FormatCase{"stereo44.wav", 44'100, 2, 2}, FormatCase{"mono.flac", 22'050, 1, 1},
                        FormatCase{"surround.wav", 48'000, 6, 2}}) {
    SCOPED_TRACE(c.name);
    const auto path =
        t::tone(dir(), c.name, 2.0, c.rate, c.channels, std::string(c.name).ends_with("flac") ? "flac" : "pcm_s16le");
    ASSERT_FALSE(path.empty());
    auto data = AudioData::decode(path, std::nullopt, true);
    ASSERT_OK(data);
    EXPECT_EQ(data->channels, c.expected_channels);
    EXPECT_EQ(data->start_frame, 0u);
    EXPECT_EQ(data->end_frame, AudioData::kWholeFileEnd);
    EXPECT_EQ(data->samples.size() % data->channels, 0u);
    // The resampler's tail is flushed: two seconds come out as two seconds at
    // 48 kHz, not short by the filter's delay.
    EXPECT_NEAR(static_cast<double>(data->frames()), 96'000.0, 1.0);
    float peak = 0;
    for (float s : data->samples) peak = std::max(peak, std::abs(s));
    EXPECT_GT(peak, 0.05f);
  }
}

TEST_F(AudioDataTest, RangeKeepsOnlyTheRequestedFrames) {
  const auto ten = t::tone(dir(), "ten.wav", 10.0, 48'000, 1);
  const auto sixty = t::tone(dir(), "sixty.wav", 60.0, 48'000, 1);
  ASSERT_FALSE(ten.empty());
  ASSERT_FALSE(sixty.empty());
  auto short_file = AudioData::decode(ten, std::pair<std::uint64_t, std::uint64_t>{0, 768'000}, true);
  ASSERT_OK(short_file);
  EXPECT_EQ(short_file->frames(), 480'000u);
  EXPECT_EQ(short_file->start_frame, 0u);
  EXPECT_EQ(short_file->end_frame, 768'000u);
  auto long_file = AudioData::decode(sixty, std::pair<std::uint64_t, std::uint64_t>{0, 768'000}, true);
  ASSERT_OK(long_file);
  EXPECT_EQ(long_file->frames(), 768'000u);

  auto empty = AudioData::decode(ten, std::pair<std::uint64_t, std::uint64_t>{5'000, 5'000}, true);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->samples.empty());
}

TEST_F(AudioDataTest, SeeksOnlyPastTwoSecondsAndStillStartsAtTheRequestedFrame) {
  const auto path = t::tone(dir(), "seek.wav", 10.0, 48'000, 2);
  ASSERT_FALSE(path.empty());
  auto whole = AudioData::decode(path, std::nullopt, false);
  ASSERT_TRUE(whole);
  struct Case {
    std::uint64_t start;
    std::uint64_t end;
    bool seeks;
  };
  for (const auto& c : {Case{96'000, 100'000, false}, Case{96'001, 100'000, true}, Case{300'007, 350'000, true},
                        Case{470'000, 900'000, true}}) {
    SCOPED_TRACE(c.start);
    rix::log::ScopedCapture cap;
    auto part = AudioData::decode(path, std::pair{c.start, c.end}, true);
    ASSERT_OK(part);
    const auto seek = cap->find("Seek before ranged decode");
    EXPECT_EQ(seek.has_value(), c.seeks);
    EXPECT_FALSE(cap->find("Seek landed past the range start; decoding from the beginning"));
    const std::uint64_t expect_end = std::min<std::uint64_t>(c.end, whole->frames());
    ASSERT_EQ(part->frames(), expect_end - c.start);
    for (std::size_t i = 0; i < part->samples.size(); ++i)
      ASSERT_EQ(part->samples[i], whole->samples[c.start * 2 + i]) << "sample " << i;
  }
}

TEST_F(AudioDataTest, ReportsTheFailedStep) {
  const auto video = t::video_only(dir());
  ASSERT_FALSE(video.empty());
  auto no_audio = AudioData::decode(video, std::nullopt, true);
  ASSERT_FALSE(no_audio);
  EXPECT_EQ(no_audio.error().display(), "No Stream");
  auto missing = AudioData::decode(dir() / "missing.wav", std::nullopt, true);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().display().starts_with("Input Open / ")) << missing.error().display();
}
