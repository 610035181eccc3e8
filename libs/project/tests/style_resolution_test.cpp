#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

#include "rix/project/style_resolution.h"

using namespace rix::project;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

StyleSegment style(double start, double end, std::uint32_t track = 0) {
  StyleSegment s;
  s.start = start;
  s.end = end;
  s.track = track;
  return s;
}

StyleSegment with_cursor(StyleSegment s, std::uint32_t size) {
  CursorConfiguration c;
  c.size = size;
  s.overrides.cursor = c;
  return s;
}

ProjectConfiguration project_with(std::vector<StyleSegment> styles) {
  ProjectConfiguration p;
  p.timeline.emplace();
  p.timeline->style_segments = std::move(styles);
  return p;
}

}  // namespace

TEST(StyleResolution, ProjectWithoutTimeline) {
  ProjectConfiguration p;
  const auto styled = style_at(p, 1.0);
  EXPECT_FALSE(styled.is_owned());
  EXPECT_EQ(&styled.get(), &p);
  EXPECT_EQ(&cursor_at(p, 1.0), &p.cursor);
  EXPECT_EQ(camera_only_padding_at(p, 1.0), 0.0);
  EXPECT_TRUE(overlay_tracks(p).empty());
  p.camera.hide = false;
  EXPECT_TRUE(requires_camera(p));
  p.camera.hide = true;
  EXPECT_FALSE(requires_camera(p));
}

TEST(StyleResolution, WhenASegmentApplies) {
  struct Case {
    const char* what;
    StyleSegment segment;
    double t;
    bool applies;
  };
  auto disabled = style(0, 10);
  disabled.enabled = false;
  const Case cases[] = {
      {"inside", style(1, 5), 1.0, true},
      {"at the end", style(1, 5), 5.0, false},
      {"before the start", style(1, 5), 0.5, false},
      {"negative start", style(-1, 5), 1.0, false},
      {"end at start", style(2, 2), 2.0, false},
      {"end before start", style(3, 2), 2.5, false},
      {"disabled", disabled, 1.0, false},
      {"infinite end", style(0, kInf), 1.0, false},
      {"NaN start", style(kNaN, 5), 1.0, false},
      {"NaN time", style(0, 5), kNaN, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(style_segment_applies(c.segment, c.t), c.applies) << c.what;
    const auto p = project_with({with_cursor(c.segment, 7)});
    EXPECT_EQ(cursor_at(p, c.t).size, c.applies ? 7u : p.cursor.size) << c.what;
    EXPECT_EQ(style_at(p, c.t).is_owned(), c.applies) << c.what;
  }
}

TEST(StyleResolution, WinnerOrder) {
  struct Case {
    const char* what;
    std::vector<StyleSegment> segments;
    std::uint32_t expected_size;
  };
  const Case cases[] = {
      {"higher track wins", {with_cursor(style(0, 10, 1), 1), with_cursor(style(0, 10, 0), 2)}, 1},
      {"later start wins on one track", {with_cursor(style(3, 10), 3), with_cursor(style(1, 10), 4)}, 3},
      {"later in the list wins on equal starts", {with_cursor(style(1, 10), 5), with_cursor(style(1, 10), 6)}, 6},
      {"a segment without the group is passed over", {with_cursor(style(1, 10), 8), style(2, 10, 3)}, 8},
  };
  for (const auto& c : cases) {
    const auto p = project_with(c.segments);
    EXPECT_EQ(cursor_at(p, 5.0).size, c.expected_size) << c.what;
    EXPECT_EQ(style_at(p, 5.0)->cursor.size, c.expected_size) << c.what;
  }
}

TEST(StyleResolution, GroupsResolvedEachOnTheirOwn) {
  auto bg = style(0, 10, 0);
  bg.overrides.background.emplace();
  bg.overrides.background->padding = 12;
  auto cam = style(0, 10, 5);
  cam.overrides.camera.emplace();
  cam.overrides.camera->hide = true;
  auto p = project_with({bg, cam});
  p.timeline->segments.push_back({});
  const auto styled = style_at(p, 5.0);
  ASSERT_TRUE(styled.is_owned());
  EXPECT_EQ(styled->background, *bg.overrides.background);
  EXPECT_EQ(styled->camera, *cam.overrides.camera);
  EXPECT_EQ(styled->cursor, p.cursor);
  EXPECT_EQ(styled->timeline, p.timeline);
  EXPECT_FALSE(style_at(p, 10.0).is_owned());
}

TEST(StyleResolution, CameraOnlyPadding) {
  struct Case {
    std::optional<double> padding;
    double expected;
  };
  for (const auto& c : std::vector<Case>{{55, 40}, {-3, 0}, {12.5, 12.5}, {std::nullopt, 0}, {kNaN, 0}, {kInf, 0}}) {
    auto s = style(0, 10);
    s.overrides.camera_only_padding = c.padding;
    EXPECT_EQ(camera_only_padding_at(project_with({s}), 1.0), c.expected);
  }
  // A non-finite padding on a higher track does not hide a finite one below.
  auto low = style(0, 10, 0);
  low.overrides.camera_only_padding = 20;
  auto high = style(0, 10, 4);
  high.overrides.camera_only_padding = kNaN;
  EXPECT_EQ(camera_only_padding_at(project_with({low, high}), 1.0), 20.0);
  EXPECT_EQ(camera_only_padding_at(project_with({low}), 10.0), 0.0);
}

TEST(StyleResolution, RequiresCamera) {
  auto shows = style(50, 60);
  shows.overrides.camera.emplace();
  shows.overrides.camera->hide = false;
  auto p = project_with({shows});
  p.camera.hide = true;
  EXPECT_TRUE(requires_camera(p));

  struct Case {
    const char* what;
    StyleSegment segment;
  };
  auto disabled = shows;
  disabled.enabled = false;
  auto hidden = shows;
  hidden.overrides.camera->hide = true;
  auto negative = shows;
  negative.start = -1;
  auto empty = shows;
  empty.end = empty.start;
  auto no_camera = style(50, 60);
  for (const auto& c : std::vector<Case>{{"disabled", disabled},
                                         {"camera hidden too", hidden},
                                         {"negative start", negative},
                                         {"empty range", empty},
                                         {"no camera group", no_camera}}) {
    p.timeline->style_segments = {c.segment};
    EXPECT_FALSE(requires_camera(p)) << c.what;
  }
}

TEST(StyleResolution, OverlayTracks) {
  ProjectConfiguration p;
  p.timeline.emplace();
  for (std::uint32_t track : {0u, 2u, 2u}) {
    TextSegment t;
    t.track = track;
    p.timeline->text_segments.push_back(t);
  }
  ImageSegment image;
  image.track = 1;
  p.timeline->image_segments.push_back(image);
  MaskSegment mask;
  mask.track = 0;
  mask.enabled = false;  // disabled segments count too
  p.timeline->mask_segments.push_back(mask);

  using K = OverlayTrackKind;
  EXPECT_EQ(overlay_track_candidates(*p.timeline),
            (std::vector<OverlayTrack>{{K::Text, 2}, {K::Text, 0}, {K::Image, 1}, {K::Mask, 0}}));
  p.overlay_order = {{K::Mask, 0}, {K::Text, 2}};
  EXPECT_EQ(overlay_tracks(p), (std::vector<OverlayTrack>{{K::Text, 0}, {K::Image, 1}, {K::Mask, 0}, {K::Text, 2}}));

  // Entries for missing tracks drop out; a repeated entry occurs once.
  p.overlay_order = {{K::Image, 1}, {K::Image, 7}, {K::Mask, 0}, {K::Image, 1}};
  EXPECT_EQ(overlay_tracks(p), (std::vector<OverlayTrack>{{K::Text, 2}, {K::Text, 0}, {K::Image, 1}, {K::Mask, 0}}));
  const std::vector<OverlayTrack> editor_candidates{{K::Text, 9}, {K::Mask, 0}, {K::Text, 9}};
  EXPECT_EQ(resolved_overlay_order(p, editor_candidates), (std::vector<OverlayTrack>{{K::Text, 9}, {K::Mask, 0}}));
}

TEST(StyleResolution, ValidateReportsFirstInvalidAnnotation) {
  ProjectConfiguration p;
  EXPECT_TRUE(validate(p));
  Annotation valid;
  valid.id = "ok";
  Annotation a;
  a.id = "A";
  a.type = AnnotationType::Mask;
  Annotation b;
  b.id = "B";
  b.mask_level = 3;
  p.annotations = {valid, a, b};
  const auto r = validate(p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), a.validate().error());
  EXPECT_EQ(r.error().id, "A");
  p.annotations = {valid};
  EXPECT_TRUE(validate(p));
}
