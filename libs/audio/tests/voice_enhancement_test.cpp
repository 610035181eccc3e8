// Voice enhancement over real media: noise is lowered and speech kept, the
// windows follow the restart and streaming rules, the blend and levelling do
// what their settings say, and profiles are estimated from the right blocks.

#include "rix/audio/voice_enhancement.h"

#include <gtest/gtest.h>

#include <cmath>

#include "rix/log/capture.h"
#include "rix/rnnoise/rnnoise.h"
#include "voice_media.h"

namespace rix::audio {
namespace {

using testing::BufferSource;
using testing::TempDir;

SampleSourceView view(const BufferSource& s, std::uint16_t channels) { return {s, s.frames(), channels}; }

// Renders the whole source in consecutive windows of `step` frames.
std::vector<float> render_all(VoiceEnhancer& e, const BufferSource& s, std::uint16_t channels,
                              std::uint64_t step = 1024) {
  std::vector<float> out;
  for (std::uint64_t at = 0; at < s.frames(); at += step) {
    const auto w = e.render(view(s, channels), at, step);
    out.insert(out.end(), w.samples.begin(), w.samples.end());
  }
  return out;
}

TEST(VoiceEnhancement, LowersWhiteNoiseAndKeepsSpeech) {
  TempDir dir;
  for (std::uint16_t channels : std::initializer_list<std::uint16_t>{1, 2}) {
    const BufferSource noise(
        testing::lavfi(dir, "anoisesrc=color=white:amplitude=0.1:sample_rate=48000:duration=3:seed=5", channels),
        channels);
    VoiceEnhancer e(channels);
    const auto out = render_all(e, noise, channels);
    ASSERT_EQ(out.size(), noise.samples().size());
    const std::size_t settled = 48000 * channels;  // after the first second
    EXPECT_LT(testing::rms_db(out, settled), testing::rms_db(noise.samples(), settled) - 10.0) << channels;

    const BufferSource voice(testing::speech(dir, channels), channels);
    VoiceEnhancer v(channels);
    const auto cleaned = render_all(v, voice, channels);
    const auto before = measure(voice.samples(), channels, "anull");
    const auto after = measure(cleaned, channels, "anull");
    ASSERT_TRUE(before && after && before->has_value() && after->has_value());
    EXPECT_NEAR(**after, **before, 3.0) << channels;
  }
}

// The lag (output behind input, in frames) within +-max_lag at which the
// output correlates best with the input, and that normalised correlation.
std::pair<int, double> best_lag(const std::vector<float>& in, const std::vector<float>& out, int max_lag) {
  int best = 0;
  double best_r = -2.0;
  const auto n = static_cast<std::ptrdiff_t>(std::min(in.size(), out.size()));
  for (int lag = -max_lag; lag <= max_lag; ++lag) {
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (std::ptrdiff_t i = std::max<std::ptrdiff_t>(0, -lag); i < n && i + lag < n; ++i) {
      const double x = in[static_cast<std::size_t>(i)];
      const double y = out[static_cast<std::size_t>(i + lag)];
      xy += x * y;
      xx += x * x;
      yy += y * y;
    }
    const double r = xx > 0.0 && yy > 0.0 ? xy / std::sqrt(xx * yy) : 0.0;
    if (r > best_r) {
      best_r = r;
      best = lag;
    }
  }
  return {best, best_r};
}

// The dry and the denoised signal line up with the input at every strength:
// a blend of the two shifted against each other would be a comb filter, and
// the denoised voice alone would come early.
TEST(VoiceEnhancement, OutputIsAlignedWithTheInputAtEveryStrength) {
  TempDir dir;
  const auto spoken = testing::speech(dir, 1);
  ASSERT_GT(spoken.size(), 96000U);
  const BufferSource voice(std::vector<float>(spoken.begin(), spoken.begin() + 96000), 1);  // 2 s
  for (float strength : {0.0F, 0.5F, 1.0F}) {
    VoiceEnhancer e = VoiceEnhancer::with_strength(1, strength);
    const auto out = render_all(e, voice, 1);
    ASSERT_EQ(out.size(), voice.samples().size());
    const auto [lag, r] = best_lag(voice.samples(), out, 1200);
    EXPECT_EQ(lag, 0) << "strength " << strength << ", correlation " << r;
    EXPECT_GT(r, 0.9) << "strength " << strength;
  }
}

TEST(VoiceEnhancement, ChannelsAndStrengthAreClamped) {
  EXPECT_EQ(VoiceEnhancer(0).channels(), 1);
  EXPECT_EQ(VoiceEnhancer(6).channels(), 2);
  EXPECT_FLOAT_EQ(VoiceEnhancer(1).strength(), 0.9F);
  EXPECT_FALSE(VoiceEnhancer(1).profile());
  const std::pair<float, float> strengths[] = {{NAN, 0.9F},  {INFINITY, 0.9F}, {-INFINITY, 0.9F},
                                               {1.7F, 1.0F}, {-1.0F, 0.0F},    {0.7F, 0.7F}};
  for (const auto& [given, kept] : strengths) {
    const auto e = VoiceEnhancer::with_settings(2, given, VoiceProfile{3.0F, -1.0F});
    EXPECT_FLOAT_EQ(e.strength(), kept) << given;
    EXPECT_EQ(e.profile(), (VoiceProfile{3.0F, -1.0F}));
  }
}

TEST(VoiceEnhancement, RequestsAtTheEndAreShortenedOrEmpty) {
  const BufferSource source(std::vector<float>(10000 * 2, 0.1F), 2);
  VoiceEnhancer e(2);
  const auto tail = e.render(view(source, 2), 9000, 4096);
  EXPECT_EQ(tail.start, 9000U);
  EXPECT_EQ(tail.source_frames, 10000U);
  EXPECT_EQ(tail.samples.size(), 1000U * 2);
  const auto cursor = e.cursor();
  const auto held = e.held_frames();
  for (std::uint64_t start : {10000ULL, 20000ULL}) {
    const auto empty = e.render(view(source, 2), start, 512);
    EXPECT_TRUE(empty.samples.empty());
    EXPECT_EQ(empty.start, start);
    EXPECT_EQ(empty.source_frames, 10000U);
    EXPECT_EQ(empty.channels, 2);
  }
  EXPECT_EQ(e.cursor(), cursor);
  EXPECT_EQ(e.held_frames(), held);
}

TEST(VoiceEnhancement, RestartsHalfASecondEarlierOnWholeFrames) {
  const BufferSource source(std::vector<float>(300000, 0.01F), 1);
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {{1000, 0}, {23999, 0}, {24480, 480}, {100000, 75840}};
  for (const auto& [start, restart] : cases) {
    VoiceEnhancer e(1);
    e.render(view(source, 1), start, 256);
    EXPECT_EQ(e.restart_position(), restart) << start;
    EXPECT_EQ(source.run_starts().back(), restart) << start;
  }
}

TEST(VoiceEnhancement, StreamsConsecutiveAndHeldWindowsWithoutRestarting) {
  TempDir dir;
  const BufferSource source(testing::speech(dir, 1), 1);
  {
    VoiceEnhancer e(1);
    e.render(view(source, 1), 0, 1024);
    e.render(view(source, 1), 1024, 1024);
    EXPECT_EQ(e.output_start(), 1920U);
  }
  VoiceEnhancer e(1);
  const auto first = e.render(view(source, 1), 48000, 1024);
  EXPECT_EQ(e.restart_position(), 24000U);
  const auto second = e.render(view(source, 1), 49024, 1024);
  EXPECT_EQ(e.restart_position(), 24000U);
  EXPECT_EQ(e.output_start(), 49920U);
  e.render(view(source, 1), 50000, 100);  // inside the held block
  EXPECT_EQ(e.restart_position(), 24000U);

  // Streamed windows are the same samples as one long window.
  VoiceEnhancer whole(1);
  const auto both = whole.render(view(source, 1), 48000, 2048);
  std::vector<float> joined = first.samples;
  joined.insert(joined.end(), second.samples.begin(), second.samples.end());
  EXPECT_EQ(joined, both.samples);

  e.render(view(source, 1), 48512, 64);  // released already
  EXPECT_EQ(e.restart_position(), 24480U);
  e.render(view(source, 1), 200000, 64);
  EXPECT_EQ(e.restart_position(), 175680U);
}

// Strength 0 gives back the dry signal, clamped, at its own positions (the
// frames dropped after the restart cancel the dry delay); strength 1 only the
// denoiser's output, from the frame it produced once its latency had passed.
TEST(VoiceEnhancement, StrengthBlendsDryAndDenoised) {
  std::vector<float> samples(48000);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = 1.4F * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
  samples[10] = NAN;
  samples[11] = INFINITY;
  samples[12] = -INFINITY;
  for (bool slices : {true, false}) {
    const BufferSource source(samples, 1, slices);
    VoiceEnhancer dry = VoiceEnhancer::with_strength(1, 0.0F);
    const auto window = dry.render(view(source, 1), 0, 4000);
    ASSERT_EQ(window.samples.size(), 4000U);
    for (std::size_t i = 0; i < window.samples.size(); ++i) {
      const float v = samples[i];
      const float expected = std::isfinite(v) ? std::clamp(v, -1.0F, 1.0F) : 0.0F;
      ASSERT_EQ(window.samples[i], expected) << i << " slices=" << slices;
    }
  }

  const BufferSource source(samples, 1);
  VoiceEnhancer wet = VoiceEnhancer::with_strength(1, 1.0F);
  const auto window = wet.render(view(source, 1), 0, 480);
  auto* model = rnnoise::model_from_buffer(rnnoise::builtin_model());
  auto* state = rnnoise::create(model);
  std::array<float, 480> in{};
  std::array<float, 480> out{};
  static_assert(VoiceEnhancer::kDryDelayFrames % 480 == 0);
  for (std::size_t f = 0; f <= VoiceEnhancer::kDryDelayFrames / 480; ++f) {
    for (std::size_t i = 0; i < 480; ++i) {
      const float v = samples[f * 480 + i];
      in[i] = std::isfinite(v) ? std::clamp(v, -1.0F, 1.0F) * 32768.0F : 0.0F;
    }
    rnnoise::process_frame(state, out.data(), in.data());
  }
  rnnoise::destroy(state);
  rnnoise::model_free(model);
  for (std::size_t i = 0; i < 480; ++i) ASSERT_EQ(window.samples[i], out[i] / 32768.0F) << i;
}

TEST(VoiceEnhancement, LevelsSpeechToTheAnalysedProfile) {
  TempDir dir;
  const BufferSource quiet(testing::speech(dir, 2, -14.0), 2);
  const VoiceProfile profile = VoiceProfile::analyze(view(quiet, 2));
  EXPECT_GT(profile.gain_db, 5.0F);
  EXPECT_LE(profile.gain_db, 24.0F);
  EXPECT_GE(profile.trim_db, -6.0F);
  EXPECT_LE(profile.trim_db, 6.0F);

  VoiceEnhancer e = VoiceEnhancer::with_settings(2, 0.9F, profile);
  log::ScopedCapture cap;
  const auto out = render_all(e, quiet, 2, 2000);
  EXPECT_EQ(out.size(), quiet.samples().size());
  EXPECT_EQ(cap->count("Zuzizu Zazor leveling is unavailable"), 0U);
  EXPECT_EQ(cap->count("Zuzizu Zazor leveling failed"), 0U);
  const auto loudness = measure(out, 2, "anull");
  ASSERT_TRUE(loudness && loudness->has_value());
  EXPECT_NEAR(**loudness, -16.0, 2.0);
}

// A chain that cannot be built (a gain that is not a number) leaves the
// windows whole and unlevelled, with one warning per restart.
TEST(VoiceEnhancement, UnbuildableLevellingFallsBackToUnlevelledAudio) {
  const BufferSource source(std::vector<float>(96000, 0.05F), 1);
  VoiceEnhancer e = VoiceEnhancer::with_settings(1, 0.0F, VoiceProfile{NAN, 0.0F});
  log::ScopedCapture cap;
  const auto window = e.render(view(source, 1), 0, 4096);
  ASSERT_EQ(window.samples.size(), 4096U);
  EXPECT_EQ(window.samples.back(), 0.05F);
  EXPECT_FALSE(e.leveling());
  e.render(view(source, 1), 4096, 4096);
  EXPECT_EQ(cap->count("Zuzizu Zazor leveling is unavailable"), 1U);
  const auto event = cap->find("Zuzizu Zazor leveling is unavailable");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->target, "rix_audio::voice");
  EXPECT_EQ(event->level, log::Level::Warn);
  EXPECT_NE(event->field("error"), nullptr);
  e.render(view(source, 1), 60000, 100);
  EXPECT_EQ(cap->count("Zuzizu Zazor leveling is unavailable"), 2U);
}

TEST(VoiceEnhancement, AnalysisReadsEvenlySpreadBlocks) {
  TempDir dir;
  const auto spoken = testing::speech(dir, 1);
  ASSERT_FALSE(spoken.empty());
  std::vector<float> voice;
  while (voice.size() < 480000) voice.insert(voice.end(), spoken.begin(), spoken.end());
  // 10 s: eight blocks of 0.5 s spread from 0 to the end, each read from its
  // restart position.
  const BufferSource ten(std::vector<float>(voice.begin(), voice.begin() + 480000), 1);
  VoiceProfile::analyze(view(ten, 1));
  std::vector<std::uint64_t> expected;
  for (std::uint64_t i = 0; i < 8; ++i) {
    const std::uint64_t position = i * (480000 - 24000) / 7;
    const std::uint64_t block = position / 480 * 480;
    expected.push_back(block >= 24000 ? block - 24000 : 0);
  }
  EXPECT_EQ(ten.run_starts(), expected);

  const BufferSource short_source(std::vector<float>(voice.begin(), voice.begin() + 40000), 1);
  VoiceProfile::analyze(view(short_source, 1));
  EXPECT_EQ(short_source.run_starts(), std::vector<std::uint64_t>{0});
}

TEST(VoiceEnhancement, AnalysisWithoutUsableVoiceIsNeutral) {
  TempDir dir;
  const BufferSource tiny(std::vector<float>(479, 0.3F), 1);
  const BufferSource silence(std::vector<float>(96000, 0.0F), 1);
  const BufferSource whisper(testing::speech(dir, 1, -70.0), 1);
  for (const BufferSource* s : {&tiny, &silence, &whisper}) {
    EXPECT_EQ(VoiceProfile::analyze(view(*s, 1)), VoiceProfile{});
    EXPECT_EQ(s->run_starts().empty(), s == &tiny);
  }
}

}  // namespace
}  // namespace rix::audio
