// Speed of voice enhancement as a multiple of real time: 60 s of 48 kHz
// stereo (a voice-like tone with noise) rendered in consecutive 1,024-frame
// windows, as the editor's playback asks for them. The counter "realtime" is
// seconds of audio enhanced per second of wall time.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "rix/audio/voice_enhancement.h"

namespace {

using namespace rix::audio;

constexpr std::uint64_t kFrames = 60 * 48000;
constexpr std::uint64_t kWindow = 1024;

class Buffer : public AudioSampleSource {
 public:
  explicit Buffer(std::vector<float> s) : samples_(std::move(s)) {}
  const float* sample(std::uint64_t i) const override { return i < samples_.size() ? &samples_[i] : nullptr; }
  std::optional<std::span<const float>> sample_slice(std::uint64_t a, std::uint64_t b) const override {
    if (a > b || b > samples_.size()) return std::nullopt;
    return std::span<const float>(samples_.data() + a, b - a);
  }

 private:
  std::vector<float> samples_;
};

const Buffer& source() {
  static const Buffer buffer = [] {
    std::mt19937 gen(11);
    std::normal_distribution<float> noise(0.0F, 0.02F);
    std::vector<float> s(kFrames * 2);
    for (std::uint64_t i = 0; i < kFrames; ++i) {
      // A 180 Hz voice fundamental, on for 0.8 s of every second.
      const bool on = i % 48000 < 38400;
      const float voice =
          on ? 0.2F * static_cast<float>(std::sin(2.0 * M_PI * 180.0 * static_cast<double>(i) / 48000.0)) : 0.0F;
      s[2 * i] = voice + noise(gen);
      s[2 * i + 1] = voice + noise(gen);
    }
    return Buffer(std::move(s));
  }();
  return buffer;
}

void run(benchmark::State& state, bool leveling) {
  const SampleSourceView view{source(), kFrames, 2};
  for (auto _ : state) {
    VoiceEnhancer e = leveling ? VoiceEnhancer::with_settings(2, 0.9F, VoiceProfile{6.0F, -1.5F})
                               : VoiceEnhancer::with_strength(2, 0.9F);
    for (std::uint64_t at = 0; at < kFrames; at += kWindow) {
      auto window = e.render(view, at, kWindow);
      benchmark::DoNotOptimize(window.samples.data());
    }
  }
  state.counters["realtime"] =
      benchmark::Counter(60.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_VoiceEnhance60sStereo(benchmark::State& state) { run(state, true); }
void BM_VoiceEnhance60sStereoWithoutLeveling(benchmark::State& state) { run(state, false); }

BENCHMARK(BM_VoiceEnhance60sStereo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VoiceEnhance60sStereoWithoutLeveling)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
