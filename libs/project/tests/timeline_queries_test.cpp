#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "rix/project/timeline_queries.h"

#include "track_test_util.h"

using namespace rix::project;
using track_test::clip;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TextSegment card(double start, double end, TextLayout layout = TextLayout::Fullscreen, bool enabled = true) {
  TextSegment t;
  t.start = start;
  t.end = end;
  t.layout = layout;
  t.enabled = enabled;
  return t;
}

TimelineConfiguration timeline(std::vector<TimelineSegment> clips, std::vector<ClipTransition> transitions = {},
                               std::vector<TextSegment> texts = {}) {
  TimelineConfiguration tl;
  tl.segments = std::move(clips);
  tl.transitions = normalize_transitions(std::move(transitions));
  tl.text_segments = std::move(texts);
  return tl;
}

// A copy: the mapping it comes from is usually a temporary.
FrameMapping::Segment as_segment(const std::optional<FrameMapping>& m) {
  EXPECT_TRUE(m && std::holds_alternative<FrameMapping::Segment>(m->value));
  return m && std::holds_alternative<FrameMapping::Segment>(m->value) ? std::get<FrameMapping::Segment>(m->value)
                                                                      : FrameMapping::Segment{};
}

}  // namespace

TEST(TimelineQueries, WithoutClips) {
  const auto empty = timeline({});
  EXPECT_EQ(duration(empty), 0.0);
  for (double t : {0.0, 1.0, 5.0}) EXPECT_FALSE(get_frame_mapping(empty, t)) << t;
  EXPECT_EQ(cursor_visibility_at(empty, 0.0), 1.0);

  const auto card_only = timeline({}, {}, {card(0, 2)});
  EXPECT_EQ(duration(card_only), 2.0);
  EXPECT_FALSE(get_frame_mapping(card_only, 1.0));
}

TEST(TimelineQueries, ClipsWithoutTransitions) {
  const auto tl = timeline({clip(10, 14), clip(20, 26)});
  EXPECT_EQ(duration(tl), 10.0);
  const auto& first = as_segment(get_frame_mapping(tl, 0.0));
  EXPECT_EQ(first.segment_index, 0u);
  EXPECT_EQ(first.source_time, 10.0);
  EXPECT_EQ(first.shown_until, 4.0);
  EXPECT_EQ(first.segment, &tl.segments[0]);
  // At an exact boundary the later clip wins.
  const auto& second = as_segment(get_frame_mapping(tl, 4.0));
  EXPECT_EQ(second.segment_index, 1u);
  EXPECT_EQ(second.source_time, 20.0);
  EXPECT_EQ(second.shown_until, 10.0);
  EXPECT_FALSE(get_frame_mapping(tl, 10.0));

  // Ten source seconds at speed 2 last five output seconds.
  const auto fast = timeline({clip(3, 13, 2.0)});
  EXPECT_EQ(duration(fast), 5.0);
  EXPECT_EQ(as_segment(get_frame_mapping(fast, 1.0)).source_time, 5.0);
}

TEST(TimelineQueries, EffectiveTransition) {
  struct Case {
    const char* what;
    double requested;
    double first;   // output length of clip 0
    double second;  // output length of clip 1
    std::size_t index;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {"clamped to half the shorter clip", 10, 3, 1, 1, 0.5},
      {"raised to the minimum", 0.01, 3, 1, 1, 0.05},
      {"as requested", 1, 4, 6, 1, 1.0},
      {"shorter neighbour under 0.1 s", 1, 0.08, 5, 1, std::nullopt},
      {"zero", 0, 4, 6, 1, std::nullopt},
      {"negative zero", -0.0, 4, 6, 1, std::nullopt},
      {"negative", -1, 4, 6, 1, std::nullopt},
      {"NaN", kNaN, 4, 6, 1, std::nullopt},
      {"infinite", kInf, 4, 6, 1, std::nullopt},
      {"NaN length on one side is passed over", 3, kNaN, 4, 1, 2.0},
      {"boundary 0 never has one", 1, 4, 6, 0, std::nullopt},
      {"index past the clips", 1, 4, 6, 2, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto tl =
        timeline({clip(0, c.first), clip(0, c.second)},
                 {{static_cast<std::uint32_t>(c.index), ClipTransitionType::FadeThroughBlack, c.requested}});
    const auto t = effective_transition(tl, c.index);
    ASSERT_EQ(t.has_value(), c.expected.has_value()) << c.what;
    if (!t) continue;
    EXPECT_EQ(t->duration, *c.expected) << c.what;
    EXPECT_EQ(t->segment_index, c.index) << c.what;
    EXPECT_EQ(t->transition_type, ClipTransitionType::FadeThroughBlack) << c.what;
  }
  // No entry for the boundary asked, or no transitions at all.
  EXPECT_FALSE(effective_transition(timeline({clip(0, 4), clip(0, 4), clip(0, 4)}, {{2, {}, 1}}), 1));
  EXPECT_FALSE(effective_transition(timeline({clip(0, 4), clip(0, 4)}), 1));
  // Two entries for one boundary as read: the later one is kept.
  const auto twice = timeline({clip(0, 4), clip(0, 6)}, {{1, ClipTransitionType::CrossFade, 1.0},
                                                         {1, ClipTransitionType::FadeThroughBlack, 1.5}});
  ASSERT_EQ(twice.transitions.size(), 1u);
  EXPECT_EQ(effective_transition(twice, 1), (EffectiveTransition{1.5, 1, ClipTransitionType::FadeThroughBlack}));
}

TEST(TimelineQueries, CrossFade) {
  const auto tl = timeline({clip(100, 104), clip(200, 206)}, {{1, ClipTransitionType::CrossFade, 1.0}});
  EXPECT_EQ(duration(tl), 9.0);
  EXPECT_EQ(clip_timeline_starts(tl), (std::vector<double>{0.0, 3.0}));

  const auto mid = get_frame_mapping(tl, 3.5);
  ASSERT_TRUE(mid && std::holds_alternative<FrameMapping::Transition>(mid->value));
  const auto& tr = std::get<FrameMapping::Transition>(mid->value);
  EXPECT_EQ(tr.transition_type, ClipTransitionType::CrossFade);
  EXPECT_EQ(tr.progress, 0.5);
  EXPECT_EQ(tr.duration, 1.0);
  EXPECT_EQ(tr.transition_end, 4.0);
  EXPECT_EQ(tr.from_index, 0u);
  EXPECT_EQ(tr.from_source_time, 103.5);
  EXPECT_EQ(tr.to_index, 1u);
  EXPECT_EQ(tr.to_source_time, 200.5);
  EXPECT_EQ(mid->clip().source_time, 200.5);

  const auto& after = as_segment(get_frame_mapping(tl, 4.0));
  EXPECT_EQ(after.segment_index, 1u);
  EXPECT_EQ(after.source_time, 201.0);
  EXPECT_EQ(after.shown_until, 9.0);
  EXPECT_EQ(as_segment(get_frame_mapping(tl, 2.0)).shown_until, 3.0);
  EXPECT_FALSE(get_frame_mapping(tl, 9.0));
}

TEST(TimelineQueries, HoldWindowsFromTextCards) {
  struct Case {
    const char* what;
    std::vector<TextSegment> texts;
    std::vector<HoldWindow> expected;
  };
  const Case cases[] = {
      {"touching cards merge", {card(2, 3), card(1, 2)}, {{1, 3}}},
      {"overlap keeps the larger end", {card(1, 5), card(2, 3)}, {{1, 5}}},
      {"apart", {card(4, 6), card(0, 1)}, {{0, 1}, {4, 6}}},
      {"disabled", {card(1, 2, TextLayout::Fullscreen, false)}, {}},
      {"overlay layout", {card(1, 2, TextLayout::Overlay)}, {}},
      {"split layout", {card(1, 2, TextLayout::SplitLeft)}, {}},
      {"end at start", {card(2, 2)}, {}},
      {"end before start", {card(3, 2)}, {}},
      {"NaN bound", {card(kNaN, 2), card(1, kNaN)}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(hold_windows(timeline({}, {}, c.texts)), c.expected) << c.what;

  const std::vector<HoldWindow> w{{5, 7}};
  EXPECT_EQ(timeline_to_output(w, 5.0), 7.0);
  EXPECT_EQ(timeline_to_output_end(w, 5.0), 5.0);
  EXPECT_EQ(timeline_to_output(w, 4.0), 4.0);
  EXPECT_EQ(timeline_to_output_end(w, 6.0), 8.0);
  EXPECT_EQ(hold_time_before(w, 6.0), 1.0);
  EXPECT_EQ(hold_time_before(w, 9.0), 2.0);
  EXPECT_EQ(hold_time_before(w, kNaN), 2.0);
}

TEST(TimelineQueries, HoldBehindFullScreenCard) {
  const auto tl = timeline({clip(0, 10)}, {}, {card(2, 4)});
  EXPECT_EQ(duration(tl), 12.0);
  const auto held = get_frame_mapping(tl, 3.0);
  ASSERT_TRUE(held && std::holds_alternative<FrameMapping::Hold>(held->value));
  const auto& hold = std::get<FrameMapping::Hold>(held->value);
  EXPECT_EQ(hold.source_time, 2.0);
  EXPECT_EQ(hold.hold_end, 4.0);
  EXPECT_EQ(hold.segment_index, 0u);

  const auto& later = as_segment(get_frame_mapping(tl, 5.0));
  EXPECT_EQ(later.source_time, 3.0);
  EXPECT_EQ(later.shown_until, 12.0);
  EXPECT_EQ(as_segment(get_frame_mapping(tl, 1.0)).shown_until, 2.0);
  EXPECT_FALSE(get_frame_mapping(tl, 12.0));
}

TEST(TimelineQueries, HoldDuringCrossFadeHoldsIncomingClip) {
  const auto tl =
      timeline({clip(100, 104), clip(200, 206)}, {{1, ClipTransitionType::CrossFade, 1.0}}, {card(3.5, 4.5)});
  const auto held = get_frame_mapping(tl, 4.0);
  ASSERT_TRUE(held && std::holds_alternative<FrameMapping::Hold>(held->value));
  const auto& hold = std::get<FrameMapping::Hold>(held->value);
  EXPECT_EQ(hold.segment_index, 1u);
  EXPECT_EQ(hold.source_time, 200.5);
  EXPECT_EQ(hold.hold_end, 4.5);

  // Before the card, the transition's end is cut at the card's start.
  const auto before = get_frame_mapping(tl, 3.2);
  ASSERT_TRUE(before && std::holds_alternative<FrameMapping::Transition>(before->value));
  EXPECT_EQ(std::get<FrameMapping::Transition>(before->value).transition_end, 3.5);
  // After the card, timeline time 4 lies after the transition.
  const auto& after = as_segment(get_frame_mapping(tl, 5.0));
  EXPECT_EQ(after.source_time, 201.0);
  EXPECT_EQ(after.shown_until, 10.0);
}

TEST(TimelineQueries, CursorVisibility) {
  auto tl = timeline({clip(0, 5), clip(0, 3), clip(0, 2)});
  EXPECT_EQ(cursor_visibility_at(tl, 6.0), 1.0);  // nothing hides it
  tl.segments[1].hide_cursor = false;
  EXPECT_EQ(cursor_visibility_at(tl, 6.0), 1.0);
  tl.segments[1].hide_cursor = true;
  struct Case {
    double t;
    double expected;
  };
  for (const auto& c : std::vector<Case>{{0.0, 1.0},
                                         {4.99, 1.0},
                                         {5.15, 0.5},
                                         {6.0, 0.0},
                                         {7.0, 0.0},
                                         {7.85, 0.5},
                                         {8.0, 1.0},
                                         {9.5, 1.0},
                                         {5.0, 1.0}}) {
    EXPECT_NEAR(cursor_visibility_at(tl, c.t), c.expected, 1e-12) << c.t;
  }

  // A hidden range at the start of the timeline hides the cursor at once.
  auto first = timeline({clip(0, 5), clip(0, 3)});
  first.segments[0].hide_cursor = true;
  EXPECT_EQ(cursor_visibility_at(first, 0.1), 0.0);
  EXPECT_NEAR(cursor_visibility_at(first, 4.85), 0.5, 1e-12);

  // Adjacent hiding clips form one range that reaches the end: no fade there.
  auto tail = timeline({clip(0, 5), clip(0, 3), clip(0, 2)});
  tail.segments[1].hide_cursor = true;
  tail.segments[2].hide_cursor = true;
  EXPECT_EQ(cursor_visibility_at(tail, 7.9), 0.0);
  EXPECT_EQ(cursor_visibility_at(tail, 9.95), 0.0);

  // A hold before the range shifts it in output time.
  auto held = timeline({clip(0, 5), clip(0, 3)}, {}, {card(1, 2)});
  held.segments[1].hide_cursor = true;
  EXPECT_EQ(cursor_visibility_at(held, 5.5), 1.0);
  EXPECT_NEAR(cursor_visibility_at(held, 6.15), 0.5, 1e-12);
}
