// Cost of mapping one captured sample onto the master clock.
//
// The stream is a 30 fps source: samples every 33,333,333 ns with up to
// ±3 ms of delivery jitter, an occasional dropped frame, and master time
// trailing each sample by a few milliseconds.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "rix/timestamp/master_clock.h"

namespace {

using namespace rix::timestamp;

constexpr uint64_t kFrameNs = 33'333'333;

struct Sample {
  Timestamp ts;
  Instant now;
};

std::vector<Sample> make_stream(const Timestamps& anchor, int64_t source_lag_ns, size_t count) {
  std::vector<Sample> out;
  out.reserve(count);
  uint64_t rng = 0x9e3779b97f4a7c15u;
  auto next = [&rng] {
    rng ^= rng << 13;
    rng ^= rng >> 7;
    rng ^= rng << 17;
    return rng;
  };
  uint64_t frame = 0;
  for (size_t i = 0; i < count; ++i) {
    frame += (next() % 50 == 0) ? 2U : 1U;  // ~2% dropped frames
    const int64_t jitter = static_cast<int64_t>(next() % 6'000'001) - 3'000'000;
    const int64_t master_ns = static_cast<int64_t>(frame * kFrameNs) + jitter;
    const int64_t source_ns = master_ns - source_lag_ns;
    const Duration delivery = Duration::from_nanos(2'000'000 + next() % 3'000'000);
    Timestamp ts = source_ns >= 0 ? Timestamp(anchor.instant + Duration::from_nanos(static_cast<uint64_t>(source_ns)))
                                  : Timestamp(anchor.instant - Duration::from_nanos(static_cast<uint64_t>(-source_ns)));
    out.push_back({ts, anchor.instant + Duration::from_nanos(static_cast<uint64_t>(master_ns)) + delivery});
  }
  return out;
}

void run(benchmark::State& bench, int64_t source_lag_ns) {
  const Timestamps anchor = Timestamps::now();
  const MasterClock master = MasterClock::starting_at(anchor);
  const std::vector<Sample> stream = make_stream(anchor, source_lag_ns, 4096);
  const Timebase timebase = host_timebase();
  SourceClockState state;
  size_t i = 0;
  for (auto _ : bench) {
    const Sample& s = stream[i];
    benchmark::DoNotOptimize(state.remap(master, s.ts, kFrameNs, s.now, timebase));
    if (++i == stream.size()) {
      i = 0;
      state = SourceClockState{};
    }
  }
  bench.SetItemsProcessed(static_cast<int64_t>(bench.iterations()));
}

// A source on master time: every sample in the sync window.
void BM_RemapInSync(benchmark::State& bench) { run(bench, 0); }
BENCHMARK(BM_RemapInSync);

// A source whose clock runs 10 s behind master: the stored offset is applied.
void BM_RemapWithOffset(benchmark::State& bench) { run(bench, 10'000'000'000); }
BENCHMARK(BM_RemapWithOffset);

// As a capture task calls it: the uptime clock and host timebase read per call.
void BM_RemapReadingClock(benchmark::State& bench) {
  const MasterClock master = MasterClock::starting_at(Timestamps::now());
  SourceClockState state;
  for (auto _ : bench) {
    benchmark::DoNotOptimize(state.remap(master, Instant::now(), kFrameNs));
  }
  bench.SetItemsProcessed(static_cast<int64_t>(bench.iterations()));
}
BENCHMARK(BM_RemapReadingClock);

}  // namespace
