#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "rix/rendering/zoom_spring.h"

using namespace rix::rendering;
namespace project = rix::project;

namespace {

project::ZoomSegment manual(double start, double end, double amount, float x, float y, bool instant = false) {
  project::ZoomSegment z;
  z.start = start;
  z.end = end;
  z.amount = amount;
  z.mode = project::ZoomManual{x, y};
  z.instant_animation = instant;
  return z;
}

project::ZoomSegment automatic(double start, double end, double amount, double snap = 0.0) {
  project::ZoomSegment z;
  z.start = start;
  z.end = end;
  z.amount = amount;
  z.mode = project::ZoomAuto{};
  z.edge_snap_ratio = snap;
  return z;
}

project::CursorMoveEvent move(double t_ms, double x, double y) {
  project::CursorMoveEvent m;
  m.time_ms = t_ms;
  m.x = x;
  m.y = y;
  return m;
}

ZoomTransformTimeline make(std::vector<project::ZoomSegment> zooms, const project::CursorEvents& cursor = {},
                           double duration = 10.0) {
  ZoomTransformTimeline tl(std::move(zooms), std::nullopt, cursor, project::ScreenMovementSpring{}, duration,
                           std::nullopt);
  tl.ensure_precomputed_until(static_cast<float>(duration));
  return tl;
}

}  // namespace

TEST(ZoomTimeline, EmptyIsIdentity) {
  ZoomTransformTimeline tl = make({});
  EXPECT_TRUE(tl.samples().empty());
  for (float t : {-1.0F, 0.0F, 3.3F, 100.0F}) EXPECT_EQ(tl.sample(t), ZoomTransform{});
  EXPECT_FALSE(tl.any_instant_between(0, 5));
}

TEST(ZoomTimeline, TotalsAndEnds) {
  EXPECT_EQ(make({manual(1, 2, 2, 0.5F, 0.5F)}, {}, 1.0).total_samples(), 127U);
  EXPECT_EQ(make({manual(1, 2, 2, 0.5F, 0.5F)}, {}, std::nan("")).total_samples(), 2U);
  EXPECT_EQ(make({manual(1, 2, 2, 0.5F, 0.5F)}, {}, std::numeric_limits<double>::infinity()).total_samples(), 2U);
  ZoomTransformTimeline tl = make({manual(1, 3, 2, 0.25F, 0.75F)}, {}, 4.0);
  EXPECT_EQ(tl.samples().size(), tl.total_samples());
  EXPECT_EQ(tl.sample(-1.0F), tl.sample(0.0F));
  EXPECT_EQ(tl.sample(50.0F), tl.sample(4.1F));
}

TEST(ZoomTimeline, TargetAtStartAndAmounts) {
  const ZoomTransformTimeline tl = make({manual(1, 3, 2.5, 0.25F, 0.75F)});
  EXPECT_EQ(tl.target_at(1.0, 0.5F, 0.5F).zoom, 1.0F);  // not active at its exact start
  EXPECT_FALSE(tl.target_at(1.0, 0.5F, 0.5F).in_segment);
  EXPECT_EQ(tl.target_at(1.008, 0.5F, 0.5F).zoom, 2.5F);
  EXPECT_EQ(tl.target_at(3.0, 0.5F, 0.5F).zoom, 2.5F);
  for (double amount : {0.5, std::numeric_limits<double>::infinity(), std::nan("")}) {
    EXPECT_EQ(make({manual(1, 3, amount, 0.25F, 0.75F)}).target_at(2.0, 0.5F, 0.5F).zoom, 1.0F) << amount;
  }
  // The spring then moves the zoom towards 2.5 and relaxes after the end.
  EXPECT_GT(tl.sample(2.9F).bottom_right_x - tl.sample(2.9F).top_left_x, 2.0);
  EXPECT_NEAR(tl.sample(9.9F).bottom_right_x - tl.sample(9.9F).top_left_x, 1.0, 1e-3);
}

TEST(ZoomTimeline, InstantSegmentsJump) {
  const ZoomTransformTimeline tl = make({manual(2, 4, 2, 0.0F, 0.0F, true)});
  const auto width = [&](float t) { return tl.sample(t).bottom_right_x - tl.sample(t).top_left_x; };
  EXPECT_DOUBLE_EQ(width(2.0F), 1.0);
  EXPECT_DOUBLE_EQ(width(2.012F), 2.0);
  EXPECT_DOUBLE_EQ(width(4.0F), 2.0);
  EXPECT_DOUBLE_EQ(width(4.012F), 1.0);
  EXPECT_TRUE(tl.any_instant_between(1.95, 1.96));
  EXPECT_FALSE(tl.any_instant_between(1.0, 1.8));
}

TEST(ZoomTimeline, FocusStaysWhileTheZoomRelaxes) {
  const ZoomTransformTimeline tl = make({manual(1, 2, 3, 0.2F, 0.2F), manual(4, 5, 3, 0.8F, 0.8F)});
  // Right after the first zoom ends the focus stays at (0.2, 0.2).
  const ZoomTransform after = tl.sample(2.1F);
  const double z = after.bottom_right_x - after.top_left_x;
  ASSERT_GT(z, 1.0005);
  EXPECT_NEAR(after.top_left_x / (1.0 - z), 0.2, 1e-3);
}

TEST(ZoomTimeline, AutoFocusFromCursorBoxes) {
  project::CursorEvents cursor;
  // At 2x the box may span 0.25 x 0.35: the jump to 0.9 starts a new box.
  cursor.moves = {move(1000, 0.1, 0.5), move(1500, 0.2, 0.5), move(2500, 0.9, 0.5), move(3000, 0.95, 0.5)};
  const ZoomTransformTimeline tl = make({automatic(0.5, 4, 2.0)}, cursor);
  EXPECT_NEAR(tl.target_at(1.8, 0.5F, 0.5F).focus_x, 0.15, 1e-6);
  EXPECT_NEAR(tl.target_at(2.6, 0.5F, 0.5F).focus_x, 0.925, 1e-6);
  EXPECT_NEAR(tl.target_at(0.6, 0.5F, 0.5F).focus_x, 0.15, 1e-6);  // before every box: the first
  const auto boxes = focus_boxes(cursor, std::nullopt, 0.0, 10.0, 2.0);
  ASSERT_EQ(boxes.size(), 2U);
  EXPECT_EQ(boxes[1].start_ms, 2500.0);
}

TEST(ZoomTimeline, AutoFocusWithoutMovesInTheSegment) {
  project::CursorEvents before;
  before.moves = {move(500, 0.3, 0.4), move(9000, 0.7, 0.6)};
  EXPECT_NEAR(make({automatic(2, 4, 2.0)}, before).target_at(3.0, 0.5F, 0.5F).focus_x, 0.3, 1e-6);
  project::CursorEvents after;
  after.moves = {move(9000, 0.7, 0.6)};
  EXPECT_NEAR(make({automatic(2, 4, 2.0)}, after).target_at(3.0, 0.5F, 0.5F).focus_x, 0.7, 1e-6);
  EXPECT_EQ(make({automatic(2, 4, 2.0)}).target_at(3.0, 0.1F, 0.1F).focus_x, 0.5F);
}

TEST(ZoomTimeline, EdgeSnap) {
  struct Case {
    double snap;
    double x;
    double expected;
  };
  for (const Case c : {Case{0.0, 0.3, 0.3}, Case{0.50005, 0.3, 0.5}, Case{0.2, 0.2, 0.0}, Case{0.2, 0.5, 0.5},
                       Case{0.2, 0.8, 1.0}, Case{0.2, 0.1, 0.0}}) {
    project::CursorEvents cursor;
    cursor.moves = {move(2500, c.x, 0.5)};
    const auto target = make({automatic(2, 4, 2.0, c.snap)}, cursor).target_at(3.0, 0.5F, 0.5F);
    EXPECT_NEAR(target.focus_x, c.expected, 2e-4) << c.snap << " " << c.x;
  }
}

TEST(ZoomTimeline, StyleCropSwitchesTheBoxes) {
  project::ProjectConfiguration p;
  project::TimelineConfiguration tl;
  tl.segments.push_back({0, 1.0, 0.0, 10.0});
  tl.zoom_segments.push_back(automatic(1, 9, 2.0));
  project::StyleSegment style;
  style.start = 5;
  style.end = 9;
  project::BackgroundConfiguration bg;
  bg.crop = project::Crop{{0, 0}, {960, 1080}};  // the left half
  style.overrides.background = bg;
  tl.style_segments.push_back(style);
  p.timeline = tl;
  project::CursorEvents cursor;
  cursor.moves = {move(1000, 0.25, 0.5)};
  const ZoomTransformTimeline z = ZoomTransformTimeline::for_project(p, cursor, 1920, 1080, 0, 10.0, false);
  EXPECT_NEAR(z.target_at(3.0, 0.5F, 0.5F).focus_x, 0.25, 1e-6);
  EXPECT_NEAR(z.target_at(6.0, 0.5F, 0.5F).focus_x, 0.5, 1e-6);  // 0.25 of the frame is half the crop
}

TEST(ZoomTimeline, TimeMapFollowsClipsAndHolds) {
  project::TimelineConfiguration tl;
  tl.segments.push_back({0, 1.0, 10.0, 14.0});  // output 0..4 -> source 10..14
  tl.segments.push_back({0, 2.0, 20.0, 24.0});  // output 4..6 -> source 20..24
  const ZoomTransformTimeline z({}, tl, {}, project::ScreenMovementSpring{}, 6.0, std::nullopt);
  EXPECT_DOUBLE_EQ(z.recording_time(-1.0), 10.0);
  EXPECT_DOUBLE_EQ(z.recording_time(1.0), 11.0);
  EXPECT_DOUBLE_EQ(z.recording_time(5.0), 22.0);
  EXPECT_DOUBLE_EQ(z.recording_time(60.0), 24.0);
  project::TextSegment card;
  card.layout = project::TextLayout::Fullscreen;
  card.start = 2.0;
  card.end = 3.0;
  tl.text_segments.push_back(card);
  const ZoomTransformTimeline held({}, tl, {}, project::ScreenMovementSpring{}, 7.0, std::nullopt);
  EXPECT_DOUBLE_EQ(held.recording_time(2.5), 12.0);  // frozen
  EXPECT_DOUBLE_EQ(held.recording_time(3.5), 12.5);
}
