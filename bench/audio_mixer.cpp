// One audio-mixer tick: what the mixer thread spends every 5 ms. Each source
// delivers 5 ms of audio per tick (48 kHz stereo float, or one 44.1 kHz mono
// s16 device among them, which the graph resamples); the tick re-times the
// frames, feeds the FFmpeg graph and sends the mixed frames. Reported per
// tick: median and 99th percentile.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "support/mixer_rig.h"

namespace {

using namespace rix::recording::sources::audio_mixer;
using namespace rix::recording::sources::audio_mixer::testing;

void BM_MixerTick(benchmark::State& state) {
  const auto sources = static_cast<std::size_t>(state.range(0));
  const bool mixed_rates = state.range(1) != 0;
  std::vector<AudioInfo> infos(sources, audio_info(kF32, 48000, 2, 240));
  if (mixed_rates) infos.back() = audio_info(kS16, 44100, 1, 441);
  MixerRig rig;
  if (!rig.build(infos)) {
    state.SkipWithError("mixer build failed");
    return;
  }
  std::vector<double> ticks_us;
  uint64_t tick = 0;
  int64_t pos = 0;
  for (auto _ : state) {
    const Duration at = Duration::from_millis(tick * 5);
    for (std::size_t i = 0; i < sources; ++i) {
      const int samples = static_cast<int>(infos[i].sample_rate / 200);  // 5 ms
      rig.send(i, make_frame(infos[i], samples, 440.0 * double(i + 1), 0.3, pos), at);
    }
    pos += 240;
    ++tick;
    const rix::timestamp::Timestamp now = MachAbsoluteTime{
        rig.start.mach_absolute_time.ticks + at.saturating_add(Duration::from_millis(5)).saturating_nanos()};
    const auto t0 = std::chrono::steady_clock::now();
    auto r = rig.mixer->tick(now, rig.start.instant + at.saturating_add(Duration::from_millis(5)));
    const auto t1 = std::chrono::steady_clock::now();
    if (!r || !*r) {
      state.SkipWithError("tick failed");
      return;
    }
    const double secs = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(secs);
    ticks_us.push_back(secs * 1e6);
    while (rig.output->try_recv()) {
    }
  }
  std::sort(ticks_us.begin(), ticks_us.end());
  if (!ticks_us.empty()) {
    state.counters["p50_us"] = ticks_us[ticks_us.size() / 2];
    state.counters["p99_us"] = ticks_us[std::min(ticks_us.size() - 1, ticks_us.size() * 99 / 100)];
  }
  state.counters["out_samples"] = static_cast<double>(rig.mixer->samples_written());
}

BENCHMARK(BM_MixerTick)
    ->ArgNames({"sources", "resampled"})
    ->Args({2, 0})
    ->Args({3, 0})
    ->Args({3, 1})
    ->UseManualTime()
    ->Iterations(20000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
