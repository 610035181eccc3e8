// The denoiser's model parsing, and what a state does to noise and to input
// outside the 16-bit range.

#include "rix/rnnoise/rnnoise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace rix::rnnoise {
namespace {

struct OwnedModel {
  Model* m;
  ~OwnedModel() { model_free(m); }
};

TEST(Rnnoise, BuiltinModelParsesAndDamagedCopiesDoNot) {
  const auto builtin = builtin_model();
  OwnedModel ok{model_from_buffer(builtin)};
  ASSERT_NE(ok.m, nullptr);

  std::vector<std::uint8_t> copy(builtin.begin(), builtin.end());
  auto damaged = [&](std::size_t at, std::uint8_t value) {
    auto bytes = copy;
    bytes[at] = value;
    return bytes;
  };
  const std::vector<std::vector<std::uint8_t>> bad = {
      {},
      std::vector<std::uint8_t>(copy.begin(), copy.end() - 1),  // short
      damaged(0, 'D'),                                          // magic
      damaged(4, 2),                                            // version
      damaged(8, 5),                                            // attenuation above 0 dB
      damaged(12, 7),                                           // dereverb flag not 0 or 1
      damaged(16, 101),                                         // probability above 100 %
  };
  for (std::size_t i = 0; i < bad.size(); ++i) {
    Model* m = model_from_buffer(bad[i]);
    EXPECT_EQ(m, nullptr) << i;
    model_free(m);
  }
  EXPECT_EQ(create(nullptr), nullptr);
}

double rms_db(const std::vector<float>& v, std::size_t from, std::size_t to) {
  double sum = 0.0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(v[i]) * v[i];
  return 10.0 * std::log10(sum / static_cast<double>(to - from) + 1e-30);
}

TEST(Rnnoise, WhiteNoiseIsAttenuatedByMoreThanTenDecibels) {
  OwnedModel model{model_from_buffer(builtin_model())};
  DenoiseState* state = create(model.m);
  ASSERT_NE(state, nullptr);
  std::mt19937 gen(7);
  std::normal_distribution<float> noise(0.0F, 1600.0F);  // about -26 dBFS
  const std::size_t frames = 300;                        // 3 s
  std::vector<float> in(frames * kFrameSize);
  for (auto& v : in) v = noise(gen);
  std::vector<float> out(in.size());
  for (std::size_t f = 0; f < frames; ++f) {
    const float p = process_frame(state, out.data() + f * kFrameSize, in.data() + f * kFrameSize);
    EXPECT_GE(p, 0.0F);
    EXPECT_LE(p, 1.0F);
  }
  destroy(state);
  const std::size_t settled = 100 * kFrameSize;  // after the first second
  EXPECT_LT(rms_db(out, settled, out.size()), rms_db(in, settled, in.size()) - 10.0);
}

// A frame's denoised samples come out kLatency samples after they went in;
// callers that line the output up with the input rely on it.
TEST(Rnnoise, OutputLagsTheInputByTheStatedLatency) {
  OwnedModel model{model_from_buffer(builtin_model())};
  DenoiseState* state = create(model.m);
  ASSERT_NE(state, nullptr);
  // Noise bursts of changing loudness, which the suppressor cannot take for
  // steady noise.
  std::mt19937 gen(11);
  std::normal_distribution<float> noise(0.0F, 1.0F);
  const std::size_t frames = 40;
  std::vector<float> in(frames * kFrameSize);
  for (std::size_t i = 0; i < in.size(); ++i) {
    const float envelope = 8000.0F * static_cast<float>(std::fabs(std::sin(static_cast<double>(i) * 0.0021)));
    in[i] = envelope * noise(gen);
  }
  std::vector<float> out(in.size());
  for (std::size_t f = 0; f < frames; ++f)
    process_frame(state, out.data() + f * kFrameSize, in.data() + f * kFrameSize);
  destroy(state);

  std::size_t best = 0;
  double best_r = -2.0;
  for (std::size_t lag = 0; lag <= 2 * kFrameSize; ++lag) {
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (std::size_t i = 0; i + lag < in.size(); ++i) {
      xy += static_cast<double>(in[i]) * out[i + lag];
      xx += static_cast<double>(in[i]) * in[i];
      yy += static_cast<double>(out[i + lag]) * out[i + lag];
    }
    const double r = xy / std::sqrt(xx * yy + 1e-30);
    if (r > best_r) {
      best_r = r;
      best = lag;
    }
  }
  EXPECT_EQ(best, kLatency) << "correlation " << best_r;
  EXPECT_GT(best_r, 0.5);
}

TEST(Rnnoise, OutOfRangeAndNonFiniteInputIsSafe) {
  OwnedModel model{model_from_buffer(builtin_model())};
  DenoiseState* state = create(model.m);
  std::vector<float> in(kFrameSize);
  for (std::size_t i = 0; i < kFrameSize; ++i) in[i] = i % 3 == 0 ? NAN : (i % 3 == 1 ? 1e9F : -INFINITY);
  std::vector<float> out(kFrameSize);
  for (int f = 0; f < 5; ++f) process_frame(state, out.data(), in.data());
  for (float v : out) {
    EXPECT_TRUE(std::isfinite(v));
    EXPECT_LE(std::fabs(v), 32768.0F);
  }
  // In place is allowed.
  process_frame(state, in.data(), in.data());
  destroy(state);
}

}  // namespace
}  // namespace rix::rnnoise
