#include "rix/audio/transcription_timing.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include "rix/test_support/result.h"

using namespace rix::audio;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
}  // namespace

TEST(TranscriptionTimingTest, InvalidInputIsRefusedBeforeAnythingIsAppended) {
  const std::vector<float> three = {0.1F, 0.2F, 0.3F};
  struct Case {
    double duration;
    std::uint32_t rate;
    TranscriptionAudioSource source;
    const char* message;
  };
  for (const auto& c : {
           Case{1.0, 0, {three, 1, 0.0}, "Audio sample rate must be positive"},
           Case{kNaN, 48'000, {three, 1, 0.0}, "Display duration must be finite and non-negative"},
           Case{-1.0, 48'000, {three, 1, 0.0}, "Display duration must be finite and non-negative"},
           Case{kInf, 48'000, {three, 1, 0.0}, "Display duration must be finite and non-negative"},
           Case{1e300, 48'000, {three, 1, 0.0}, "Display duration is too large"},
           Case{1.0, 48'000, {three, 0, 0.0}, "Audio source must have at least one channel"},
           Case{1.0, 48'000, {three, 2, 0.0}, "Audio source samples are not channel aligned"},
           Case{1.0, 48'000, {three, 1, kNaN}, "Audio source offset must be finite"},
           Case{1.0, 48'000, {three, 1, 1e18}, "Audio source offset is too large"},
           Case{1e14, 48'000, {three, 1, 0.0}, "Transcription audio is too large"},
       }) {
    SCOPED_TRACE(c.message);
    std::vector<float> out = {9.0F};
    auto r = append_transcription_audio(out, TranscriptionAudio{{c.source}, c.duration}, c.rate);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.message);
    EXPECT_EQ(out, std::vector<float>{9.0F});
  }
}

TEST(TranscriptionTimingTest, SourcesAreDownmixedAveragedAndPlacedByOffset) {
  const std::vector<float> stereo = {0.2F, 0.4F, 0.2F, 0.4F};
  const std::vector<float> plus = {0.5F, 0.5F};
  const std::vector<float> minus = {-0.5F, -0.5F};
  std::vector<float> out = {7.0F};
  // Rate 4: the timeline holds 4 frames; `plus` starts one frame late, so
  // frame 1 holds it and `minus` (from frame 0) together.
  auto r = append_transcription_audio(
      out, TranscriptionAudio{{{stereo, 2, 0.0}, {plus, 1, -0.25}, {minus, 1, 0.0}}, 1.0}, 4);
  ASSERT_OK(r);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0], 7.0F) << "earlier contents stay";
  EXPECT_FLOAT_EQ(out[1], (0.3F + -0.5F) / 2);  // stereo mean with minus
  EXPECT_FLOAT_EQ(out[2], (0.3F + 0.5F - 0.5F) / 3);
  EXPECT_FLOAT_EQ(out[3], 0.5F);  // plus alone
  EXPECT_EQ(out[4], 0.0F) << "no source covers the last frame";

  std::vector<float> cancel;
  ASSERT_TRUE(append_transcription_audio(cancel, TranscriptionAudio{{{plus, 1, 0.0}, {minus, 1, 0.0}}, 0.5}, 4));
  EXPECT_EQ(cancel, (std::vector<float>{0.0F, 0.0F}));
}

TEST(TranscriptionTimingTest, OffsetsSkipOrDelayWholeSecondsAt48k) {
  std::vector<float> ramp(3 * 48'000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 1e6F;
  struct Case {
    double offset;
    std::size_t out_frame;
    float expected;
  };
  for (const auto& c : {Case{1.0, 0, ramp[48'000]}, Case{1.0, 95'999, ramp[143'999]}, Case{1.0, 96'000, 0.0F},
                        Case{-1.0, 47'999, 0.0F}, Case{-1.0, 48'000, ramp[0]}, Case{-1.0, 119'999, ramp[71'999]}}) {
    SCOPED_TRACE(c.offset);
    SCOPED_TRACE(c.out_frame);
    std::vector<float> out;
    ASSERT_TRUE(append_transcription_audio(out, TranscriptionAudio{{{ramp, 1, c.offset}}, 2.5}, 48'000));
    ASSERT_EQ(out.size(), 120'000u);
    EXPECT_EQ(out[c.out_frame], c.expected);
  }
}

TEST(TranscriptionTimingTest, EmptyTimelineAndEmptySourcesAreNotErrors) {
  const std::vector<float> some = {0.5F, 0.5F};
  std::vector<float> out;
  ASSERT_TRUE(append_transcription_audio(out, TranscriptionAudio{{{some, 1, 0.0}}, 0.0}, 48'000));
  ASSERT_TRUE(append_transcription_audio(out, TranscriptionAudio{{{some, 1, 0.0}}, -0.0}, 48'000));
  EXPECT_TRUE(out.empty());
  ASSERT_TRUE(append_transcription_audio(out, TranscriptionAudio{{{{}, 2, 0.0}}, 0.001}, 48'000));
  EXPECT_EQ(out, std::vector<float>(48, 0.0F));
}
