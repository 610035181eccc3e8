#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "rix/project/timeline_index.h"
#include "rix/project/timeline_queries.h"

#include "frame_mapping_scan.h"
#include "track_test_util.h"

using namespace rix::project;
using track_test::clip;
using track_test::describe;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Random timelines with the shapes that make lookups hard: times on coarse
// grids (so boundaries coincide exactly, or nearly), clips too short for a transition,
// empty clips, speeds, transitions in any order with repeated, useless and
// out-of-range boundaries, overlapping and touching title cards, and in some
// timelines clips of negative, NaN or infinite length.
class RandomTimelines {
 public:
  explicit RandomTimelines(std::uint64_t seed) : rng_(seed) {}

  TimelineConfiguration next() {
    TimelineConfiguration tl;
    const bool broken = chance(0.15);
    const int clips = pick(0, 12);
    for (int i = 0; i < clips; ++i) {
      const double start = grid(0, 40);
      double end = start + (chance(0.1) ? 0.0 : chance(0.15) ? 0.0625 : grid(0.25, 12));
      double speed = std::vector<double>{1.0, 1.0, 0.5, 1.5, 2.0, 4.0, 0.3}[static_cast<std::size_t>(pick(0, 6))];
      if (broken && chance(0.3)) {
        const int kind = pick(0, 3);
        if (kind == 0) end = start - grid(0.25, 6);
        if (kind == 1) end = kNaN;
        if (kind == 2) speed = 0.0;
        if (kind == 3) speed = -1.0;
      }
      tl.segments.push_back(clip(start, end, speed, static_cast<std::uint32_t>(pick(0, 2))));
      tl.segments.back().hide_cursor = chance(0.3);
    }
    if (chance(0.8)) {
      const int count = pick(0, clips + 2);
      for (int i = 0; i < count; ++i) {
        const double length = std::vector<double>{
            0.5, 1.0, 0.25, 10.0, 0.01, 0.0, -1.0, kNaN, kInf, 0.3}[static_cast<std::size_t>(pick(0, 9))];
        const auto type = chance(0.5) ? ClipTransitionType::CrossFade : ClipTransitionType::FadeThroughBlack;
        tl.transitions.push_back({static_cast<std::uint32_t>(pick(0, clips + 1)), type, length});
      }
    }
    const int cards = chance(0.5) ? pick(1, 5) : 0;
    for (int i = 0; i < cards; ++i) {
      TextSegment text;
      text.start = grid(0, 30);
      text.end = chance(0.1) ? text.start - 1.0 : text.start + grid(0.25, 4);
      text.layout = chance(0.85) ? TextLayout::Fullscreen : TextLayout::Overlay;
      text.enabled = chance(0.9);
      tl.text_segments.push_back(text);
    }
    return tl;
  }

 private:
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  // A time on a grid of quarters (exact sums, coinciding boundaries) or of
  // tenths (sums that round).
  double grid(double lo, double hi) {
    const double step = chance(0.5) ? 0.25 : 0.1;
    return lo + step * pick(0, static_cast<int>((hi - lo) / step));
  }

  std::mt19937_64 rng_;
};

// Times worth asking: a fine grid over the whole output and beyond its ends,
// and every clip start, transition end and window edge exactly and one step
// to either side, in output time and as given.
std::vector<double> query_times(const TimelineConfiguration& tl) {
  std::vector<double> exact = {0.0, -0.0, duration(tl)};
  const auto windows = hold_windows(tl);
  const auto starts = clip_timeline_starts(tl);
  const auto in_front = effective_transitions(tl);
  for (std::size_t i = 0; i < starts.size(); ++i) {
    for (double x : {starts[i], starts[i] + (in_front[i] ? in_front[i]->duration : 0.0)}) {
      exact.push_back(x);
      exact.push_back(timeline_to_output(windows, x));
    }
  }
  for (const auto& w : windows) {
    exact.push_back(w.start);
    exact.push_back(w.end);
  }
  std::vector<double> times = {kNaN, kInf, -kInf};
  for (double x : exact) {
    times.push_back(x);
    times.push_back(std::nextafter(x, -kInf));
    times.push_back(std::nextafter(x, kInf));
  }
  for (double x = -0.5; x < 60.0; x += 0.125) times.push_back(x);
  return times;
}

}  // namespace

// The index, the one-off query and the walk over the clips give the same
// answers to the bit on thousands of random timelines, at the boundaries too.
// The index and the one-off query get the transitions in random order; the
// walk gets them sorted as a file read leaves them.
TEST(TimelineIndex, MatchesTheWalkOverTheClips) {
  RandomTimelines random(20240611);
  for (int n = 0; n < 2000; ++n) {
    const auto tl = random.next();
    auto sorted = tl;
    sorted.transitions = normalize_transitions(sorted.transitions);
    const TimelineIndex index(tl);
    for (double t : query_times(tl)) {
      const auto expected = describe(frame_mapping_scan::get_frame_mapping(sorted, t), sorted.segments);
      ASSERT_EQ(describe(index.frame_mapping(t), index.clips()), expected) << "timeline " << n << " at " << t;
      ASSERT_EQ(describe(get_frame_mapping(tl, t), tl.segments), expected) << "timeline " << n << " at " << t;
      const auto expected_timeline = describe(frame_mapping_scan::timeline_mapping_at(sorted, t), sorted.segments);
      ASSERT_EQ(describe(index.timeline_mapping(t), index.clips()), expected_timeline)
          << "timeline " << n << " at " << t;
      ASSERT_EQ(describe(timeline_mapping_at(tl, t), tl.segments), expected_timeline)
          << "timeline " << n << " at " << t;
    }
  }
}

// Timelines the random ones may miss: clips running backwards in timeline time
// (a negative length) with a later clip holding the time, and a NaN length
// that hides every clip after it.
TEST(TimelineIndex, MatchesTheWalkOnBrokenClips) {
  struct Case {
    const char* what;
    std::vector<TimelineSegment> clips;
    std::vector<ClipTransition> transitions;
  };
  const Case cases[] = {
      {"negative clip, transitions", {clip(0, 4), clip(10, 4), clip(0, 8), clip(0, 4)}, {{3, {}, 1.0}}},
      {"negative clip, no transitions", {clip(0, 4), clip(10, 4), clip(0, 8)}, {}},
      {"NaN length", {clip(0, 4), clip(0, kNaN), clip(0, 4)}, {{1, {}, 1.0}}},
      {"infinite length", {clip(0, 4), clip(0, 4, 0.0), clip(0, 4, -1.0), clip(0, 4)}, {{3, {}, 1.0}}},
  };
  for (const auto& c : cases) {
    TimelineConfiguration tl;
    tl.segments = c.clips;
    tl.transitions = c.transitions;
    const TimelineIndex index(tl);
    for (double t = -2.0; t < 20.0; t += 0.125) {
      EXPECT_EQ(describe(index.frame_mapping(t), index.clips()),
                describe(frame_mapping_scan::get_frame_mapping(tl, t), tl.segments))
          << c.what << " at " << t;
    }
  }
}

// The index answers for the timeline it was built from: the caller's edits
// after building, and destroying the timeline, change nothing, and the clip
// pointers refer into the index's own copy, shared by its copies.
TEST(TimelineIndex, AnswersForTheTimelineItWasBuiltFrom) {
  auto tl = std::make_unique<TimelineConfiguration>();
  tl->segments = {clip(0, 4), clip(10, 16)};
  tl->transitions = {{1, ClipTransitionType::CrossFade, 1.0}};
  const TimelineIndex index(*tl);
  const auto before = describe(get_frame_mapping(*tl, 3.5), tl->segments);

  tl->segments[0].end = 2;
  tl->segments.push_back(clip(0, 1));
  tl.reset();
  const TimelineIndex copy = index;
  const auto m = copy.frame_mapping(3.5);
  EXPECT_EQ(describe(m, index.clips()), before);
  ASSERT_TRUE(m && std::holds_alternative<FrameMapping::Transition>(m->value));
  EXPECT_EQ(std::get<FrameMapping::Transition>(m->value).to_segment, &index.clips()[1]);
  EXPECT_EQ(index.clips().size(), 2u);
}
