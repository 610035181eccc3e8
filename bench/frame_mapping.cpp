// Cost of finding what one output time shows, on timelines of 100, 1,000 and
// 10,000 clips: TimelineIndex (built once per edit, asked every frame) against
// the walk over the clips from the first that every query used to make, in the
// same run. Also the one-off get_frame_mapping (which works the tables out on
// each call) and the building of an index.
//
// The timelines are clips of 2 to 12 s of source at mixed speeds, a 0.5 s
// cross-fade at every third boundary and 10 full-screen title cards spread
// over the output; the queries are 4,096 times spread at random over the whole
// output. The index adds up the lengths of the title cards before the time
// asked, one by one (so that the result matches the walk to the bit), so its
// cost with 0, 100 and 1,000 cards on 10,000 clips is measured as well.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "rix/project/timeline_index.h"
#include "rix/project/timeline_queries.h"

#include "frame_mapping_scan.h"

namespace {

using namespace rix::project;

TimelineConfiguration make_timeline(std::size_t clips, std::size_t cards = 10) {
  std::mt19937_64 rng(clips);
  std::uniform_real_distribution<double> length(2.0, 12.0);
  const double speeds[] = {1.0, 1.0, 1.0, 1.5, 2.0, 0.5};
  TimelineConfiguration tl;
  for (std::size_t i = 0; i < clips; ++i) {
    TimelineSegment clip;
    clip.start = 30.0 * static_cast<double>(i % 7);
    clip.end = clip.start + length(rng);
    clip.timescale = speeds[rng() % 6];
    tl.segments.push_back(clip);
    if (i % 3 == 1) tl.transitions.push_back({static_cast<std::uint32_t>(i), ClipTransitionType::CrossFade, 0.5});
  }
  const double card_gap = duration(tl) / static_cast<double>(cards + 1);
  for (std::size_t k = 1; k <= cards; ++k) {
    TextSegment card;
    card.layout = TextLayout::Fullscreen;
    card.start = card_gap * static_cast<double>(k);
    card.end = card.start + 3.0;
    tl.text_segments.push_back(card);
  }
  return tl;
}

std::vector<double> query_times(const TimelineConfiguration& tl) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> at(0.0, duration(tl));
  std::vector<double> times(4096);
  for (auto& t : times) t = at(rng);
  return times;
}

template <typename Query>
void run_queries(benchmark::State& state, const TimelineConfiguration& tl, Query query) {
  const auto times = query_times(tl);
  std::size_t i = 0;
  for (auto _ : state) {
    auto m = query(times[i]);
    if (!m) {
      state.SkipWithError("a time inside the output mapped to nothing");
      return;
    }
    benchmark::DoNotOptimize(m);
    i = (i + 1) % times.size();
  }
}

void BM_FrameMappingIndex(benchmark::State& state) {
  const auto tl = make_timeline(static_cast<std::size_t>(state.range(0)));
  const TimelineIndex index(tl);
  run_queries(state, tl, [&](double t) { return index.frame_mapping(t); });
}

void BM_FrameMappingIndexCards(benchmark::State& state) {
  const auto tl = make_timeline(10000, static_cast<std::size_t>(state.range(0)));
  const TimelineIndex index(tl);
  run_queries(state, tl, [&](double t) { return index.frame_mapping(t); });
}

void BM_FrameMappingWalk(benchmark::State& state) {
  auto tl = make_timeline(static_cast<std::size_t>(state.range(0)));
  run_queries(state, tl, [&](double t) { return frame_mapping_scan::get_frame_mapping(tl, t); });
}

void BM_FrameMappingOneOff(benchmark::State& state) {
  const auto tl = make_timeline(static_cast<std::size_t>(state.range(0)));
  run_queries(state, tl, [&](double t) { return get_frame_mapping(tl, t); });
}

void BM_TimelineIndexBuild(benchmark::State& state) {
  const auto tl = make_timeline(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    TimelineIndex index(tl);
    benchmark::DoNotOptimize(index);
  }
}

}  // namespace

BENCHMARK(BM_FrameMappingIndex)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_FrameMappingWalk)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_FrameMappingOneOff)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_FrameMappingIndexCards)->Arg(0)->Arg(100)->Arg(1000);
BENCHMARK(BM_TimelineIndexBuild)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
