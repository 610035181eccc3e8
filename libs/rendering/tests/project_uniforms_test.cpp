#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "rix/rendering/project_uniforms.h"
#include "support/scene_fixture.h"

using namespace rix::rendering;
using rix::rendering::testing::scene_segment;
namespace project = rix::project;

namespace {

struct Fixture {
  std::shared_ptr<project::ProjectConfiguration> project = std::make_shared<project::ProjectConfiguration>();
  RenderOptions options;
  ZoomTransformTimeline zoom{{}, std::nullopt, {}, project::ScreenMovementSpring{}, 10.0, std::nullopt};
  CursorAtTime no_cursor = [](float) { return std::optional<InterpolatedCursorPosition>{}; };

  Fixture() {
    options.screen_width = 1920;
    options.screen_height = 1080;
    project->background.padding = 0;
  }

  ProjectUniforms build(std::uint32_t frame, std::uint32_t fps = 30, const CursorAtTime* cursor = nullptr,
                        std::span<const project::CursorClickEvent> clicks = {}, double recording_time = -1.0,
                        double duration = 10.0) {
    const ProjectFrameContext ctx(project, options);
    SegmentFrames frames{{1920, 1080},
                         std::nullopt,
                         recording_time >= 0 ? recording_time : frame / static_cast<double>(std::max(fps, 1U))};
    return build_project_uniforms(ctx, frame, fps, {1920, 1080}, duration, clicks, frames, zoom,
                                  cursor ? *cursor : no_cursor);
  }
};

}  // namespace

TEST(ProjectUniformsTest, WithoutTimeline) {
  Fixture f;
  const ProjectUniforms u = f.build(0, 0);
  EXPECT_EQ(u.frame_rate, 0U);  // stays 0; time arithmetic uses 1
  EXPECT_EQ(u.output_size, (SizeU32{1920, 1080}));
  EXPECT_EQ(u.cursor_opacity, 1.0F);
  EXPECT_FALSE(u.camera3d);
  EXPECT_EQ(u.scene, InterpolatedScene{});
  EXPECT_TRUE(u.masks.empty());
  EXPECT_TRUE(u.texts.empty());
  EXPECT_EQ(u.display.motion_blur_params[0], 0.0F);
  EXPECT_EQ(u.display.target_bounds[2], 1920.0F);
  EXPECT_EQ(u.display.crop_bounds[2], 1920.0F);
  EXPECT_EQ(u.zoom, ZoomTransform{});
  EXPECT_FALSE(u.camera);                       // no camera size in the options
  EXPECT_EQ(u.project.get(), f.project.get());  // shared, not copied
}

TEST(ProjectUniformsTest, MotionBlurAmount) {
  EXPECT_DOUBLE_EQ(motion_blur_amount(0.5F, 30), 0.25);
  EXPECT_DOUBLE_EQ(motion_blur_amount(0.5F, 120), 1.0);
  EXPECT_DOUBLE_EQ(motion_blur_amount(1e-8F, 60), 0.0);
  EXPECT_DOUBLE_EQ(motion_blur_amount(2.0F, 0), 1.0 / 60.0);
}

TEST(ProjectUniformsTest, RectMotionAndFitCrop) {
  // 0.9 px a frame: no blur; 1 px: directional.
  const Box a{0, 0, 100, 100};
  EXPECT_NEAR(measure_rect_motion({0.9, 0, 100.9, 100}, a).centre_shift[0], 0.9F, 1e-6F);
  const RectMotion zoom_in = measure_rect_motion({-50, -50, 150, 150}, a);
  EXPECT_NEAR(zoom_in.zoom_centre[0], 0.5F, 1e-6F);
  EXPECT_NEAR(zoom_in.scale_change, 1.0F, 1e-6F);
  const RectMotion corner = measure_rect_motion({0, 0, 200, 200}, a);
  EXPECT_NEAR(corner.zoom_centre[0], 0.0F, 1e-6F);
  const Box fit = fit_crop_rect(0, 0, 1920, 1080, 0.5F, 0.5F, 1.0F, 1.0F);
  EXPECT_EQ(fit, (Box{420, 0, 1500, 1080}));
  const Box edge = fit_crop_rect(0, 0, 1920, 1080, 1.0F, 0.5F, 1.0F, 2.0F);
  EXPECT_EQ(edge, (Box{1380, 270, 1920, 810}));
}

TEST(ProjectUniformsTest, ClickRipples) {
  const CursorAtTime at = [](float t) { return std::optional<InterpolatedCursorPosition>{{"a", t, 0.5, 0, 0}}; };
  std::vector<project::CursorClickEvent> clicks;
  for (int i = 0; i < 7; ++i) {
    project::CursorClickEvent c;
    c.down = true;
    c.time_ms = 1000.0 + 50.0 * i;
    clicks.push_back(c);
  }
  const auto ripples = collect_click_ripples(clicks, 1400.0, 600.0, std::nullopt, at);
  ASSERT_EQ(ripples.size(), 6U);
  EXPECT_NEAR(ripples.front().x, 1.05, 1e-6);
  EXPECT_FLOAT_EQ(ripples.back().progress, 100.0F / 600.0F);
  // A click exactly D old has none; one now has progress 0.
  EXPECT_EQ(collect_click_ripples(std::span(clicks).first(1), 1600.0, 600.0, std::nullopt, at).size(), 0U);
  EXPECT_EQ(collect_click_ripples(std::span(clicks).first(1), 1000.0, 600.0, std::nullopt, at)[0].progress, 0.0F);
  // Frozen cursor: the ripple sits where the cursor stopped.
  EXPECT_NEAR(collect_click_ripples(std::span(clicks).first(1), 1100.0, 600.0, 0.8, at)[0].x, 0.8, 1e-6);

  Fixture f;
  f.project->cursor.ripple.enabled = true;
  struct Case {
    float duration;
    float progress;
  };
  for (const Case c : {Case{3.0F, 0.1F / 1.5F}, Case{0.1F, 0.5F}, Case{std::nanf(""), 0.1F / 0.6F}}) {
    f.project->cursor.ripple.duration = c.duration;
    std::vector<project::CursorClickEvent> one{clicks[0]};
    const ProjectUniforms u = f.build(33, 30, &at, one, 1.1);
    ASSERT_EQ(u.click_ripples.size(), 1U) << c.duration;
    EXPECT_NEAR(u.click_ripples[0].progress, c.progress, 1e-5F) << c.duration;
  }
}

TEST(ProjectUniformsTest, CursorTiltAndFreeze) {
  Fixture f;
  f.project->cursor.rotation_amount = 1.0F;
  // Right by 0.1 within 0.4 s at resolution base width 1920: 5.76 degrees.
  const CursorAtTime moving = [](float t) {
    return std::optional<InterpolatedCursorPosition>{{"a", 0.25 * static_cast<double>(t), 0.5, 0, 0}};
  };
  const ProjectUniforms u = f.build(60, 30, &moving);
  EXPECT_NEAR(u.cursor_rotation, 5.76 * std::numbers::pi / 180.0, 1e-5);
  f.project->cursor.stop_movement_in_last_seconds = 2.0F;
  const ProjectUniforms frozen = f.build(270, 30, &moving, {}, 9.0, 10.0);
  EXPECT_NEAR(frozen.cursor->x, 0.25 * 8.0, 1e-5);
  EXPECT_NEAR(frozen.prev_cursor->x, 0.25 * 8.0, 1e-5);
}

TEST(ProjectUniformsTest, CameraOverlay) {
  Fixture f;
  f.options.camera_width = 1280;
  f.options.camera_height = 720;
  f.project->camera.shape = project::CameraShape::Source;
  f.project->camera.size = 30;
  const ProjectUniforms u = f.build(0);
  ASSERT_TRUE(u.camera);
  // side = 1080 x 0.3 + 50 = 374; 664.89 x 374 before snapping, bottom right.
  EXPECT_EQ(u.camera->target_bounds[2] - u.camera->target_bounds[0], 665.0F);
  EXPECT_EQ(u.camera->target_bounds[3] - u.camera->target_bounds[1], 374.0F);
  EXPECT_EQ(u.camera->target_bounds[3], 1030.0F);
  EXPECT_EQ(u.camera->target_bounds[2], 1870.0F);
  EXPECT_EQ(u.camera->crop_bounds[0], 2.0F);  // inset by 2 pixels
  EXPECT_GT(u.camera->shadow, 0.0F);
  // Background removed: edge to edge, no rounding or shadow.
  f.project->camera.background_blur.mode = project::BackgroundBlurMode::Remove;
  const ProjectUniforms cut = f.build(0);
  EXPECT_EQ(cut.camera->target_bounds[2], 1920.0F);
  EXPECT_EQ(cut.camera->target_bounds[3], 1080.0F);
  EXPECT_EQ(cut.camera->shadow, 0.0F);
  EXPECT_EQ(cut.camera->rounding_px, 0.0F);
  EXPECT_EQ(cut.camera->preserve_source_alpha, 1.0F);
  // A hidden camera scene has no camera block.
  project::TimelineConfiguration tl;
  tl.segments.push_back({0, 1.0, 0.0, 10.0});
  tl.scene_segments.push_back(scene_segment(0, 10, project::SceneMode::HideCamera));
  f.project->timeline = tl;
  EXPECT_FALSE(f.build(150).camera);
}

TEST(ProjectUniformsTest, EnteringCameraOnly) {
  Fixture f;
  f.options.camera_width = 1280;
  f.options.camera_height = 720;
  project::TimelineConfiguration tl;
  tl.segments.push_back({0, 1.0, 0.0, 10.0});
  // The lead-in of 1 s ends at 4 s; frame 105 at 30 fps is 3.5 s: p = 0.5.
  tl.scene_segments.push_back(scene_segment(4, 8, project::SceneMode::CameraOnly, 1.0, 1.0));
  f.project->timeline = tl;
  const ProjectUniforms u = f.build(105);
  EXPECT_NEAR(u.scene.progress, 0.5, 1e-6);
  ASSERT_TRUE(u.camera);
  EXPECT_NEAR(u.camera->opacity, 0.25F, 1e-6F);
  ASSERT_TRUE(u.camera_only);
  EXPECT_NEAR(u.camera_only->opacity, 0.5F, 1e-6F);
  // Inside: no overlay opacity, full camera-only view.
  const ProjectUniforms inside = f.build(180);
  EXPECT_EQ(inside.camera->opacity, 0.0F);
  EXPECT_EQ(inside.camera_only->opacity, 1.0F);
  EXPECT_EQ(inside.camera_only->target_bounds[2], 1920.0F);
}

TEST(ProjectUniformsTest, SplitScreenOnTallAndWideOutputs) {
  Fixture f;
  f.options.camera_width = 1280;
  f.options.camera_height = 720;
  project::TimelineConfiguration tl;
  tl.segments.push_back({0, 1.0, 0.0, 10.0});
  tl.scene_segments.push_back(scene_segment(0, 10, project::SceneMode::SplitScreen));
  f.project->timeline = tl;
  const ProjectUniforms wide = f.build(150);
  ASSERT_TRUE(wide.split_screen);
  EXPECT_EQ(wide.split_screen->screen_region, (Box{0, 0, 960, 1080}));
  EXPECT_EQ(wide.split_screen->camera_region, (Box{960, 0, 1920, 1080}));
  EXPECT_EQ(wide.display.target_bounds[2], 960.0F);
  EXPECT_EQ(wide.camera->target_bounds[0], 960.0F);
  f.project->aspect_ratio = project::AspectRatio::Vertical;
  const ProjectUniforms tall = f.build(150);
  ASSERT_TRUE(tall.split_screen);
  const double h = tall.output_size.height;
  EXPECT_EQ(tall.split_screen->screen_region.y1, h / 2);
  EXPECT_EQ(tall.split_screen->camera_region.y0, h / 2);
}

TEST(ProjectUniformsTest, ZoomMotionBlur) {
  Fixture f;
  // A fast manual zoom: radial blur while the card grows.
  project::ZoomSegment z;
  z.start = 1.0;
  z.end = 5.0;
  z.amount = 2.0;
  z.mode = project::ZoomManual{0.5F, 0.5F};
  f.zoom = ZoomTransformTimeline({z}, std::nullopt, {}, project::ScreenMovementSpring{}, 10.0, std::nullopt);
  f.zoom.ensure_precomputed_until(10.0F);
  const ProjectUniforms growing = f.build(36);
  EXPECT_EQ(growing.display.motion_blur_params[0], 2.0F);
  EXPECT_NEAR(growing.display.motion_blur_zoom_center[0], 0.5F, 1e-3F);
  // An instant zoom: no blur although the card jumps.
  z.instant_animation = true;
  f.zoom = ZoomTransformTimeline({z}, std::nullopt, {}, project::ScreenMovementSpring{}, 10.0, std::nullopt);
  f.zoom.ensure_precomputed_until(10.0F);
  EXPECT_EQ(f.build(31).display.motion_blur_params[0], 0.0F);
  // Frame 0 never blurs.
  EXPECT_EQ(f.build(0).display.motion_blur_params[0], 0.0F);
}

TEST(ProjectUniformsTest, TextLayoutsLaterStartWinsTies) {
  Fixture f;
  project::TimelineConfiguration tl;
  tl.segments.push_back({0, 1.0, 0.0, 10.0});
  project::TextSegment a;
  a.start = 1.0;
  a.end = 9.0;
  a.layout = project::TextLayout::SplitLeft;
  project::TextSegment b = a;
  b.start = 2.0;
  b.layout = project::TextLayout::Fullscreen;
  tl.text_segments = {a, b};
  f.project->timeline = tl;
  const ProjectUniforms u = f.build(150);
  ASSERT_TRUE(u.text_layout.active);
  EXPECT_EQ(u.text_layout.layout, project::TextLayout::Fullscreen);
  EXPECT_DOUBLE_EQ(u.text_layout.amount, 1.0);
  EXPECT_EQ(u.display.opacity, 0.0F);  // T_full = 0
  EXPECT_NEAR(u.display.target_size[0], 1920.0F * 0.92F, 1e-2F);
}

TEST(ProjectUniformsTest, StyleSegmentsChangeCursorSpringAndLayout) {
  Fixture f;
  project::CursorEvents events;
  for (int i = 0; i < 100; ++i) {
    project::CursorMoveEvent m;
    m.time_ms = i * 50.0;
    m.x = i / 100.0;
    m.y = 0.5;
    events.moves.push_back(m);
  }
  project::TimelineConfiguration tl;
  tl.segments.push_back({0, 1.0, 0.0, 10.0});
  project::StyleSegment style;
  style.start = 5.0;
  style.end = 10.0;
  project::CursorConfiguration cursor = f.project->cursor;
  cursor.friction = 20.0F;  // only the friction changes
  style.overrides.cursor = cursor;
  project::BackgroundConfiguration bg = f.project->background;
  bg.padding = 20.0;
  style.overrides.background = bg;
  tl.style_segments.push_back(style);
  f.project->timeline = tl;
  const ProjectFrameContext ctx(f.project, f.options);
  CursorTimelineCache cache;
  const auto lookup = [&](std::uint32_t frame) {
    const SegmentFrames frames{{1920, 1080}, std::nullopt, frame / 30.0};
    return new_with_precomputed_cursor(ctx, frame, 30, {1920, 1080}, 10.0, events, frames, f.zoom, nullptr, cache);
  };
  // Without a shared timeline only a frame's own timeline can answer.
  EXPECT_FALSE(lookup(60).cursor);
  const ProjectUniforms styled = lookup(180);
  ASSERT_TRUE(styled.cursor);
  const auto own = cached_precomputed_timeline(cache, events, cursor.spring(), kDefaultClickSpring);
  EXPECT_EQ(styled.cursor, own->at(6.0F));
  // The padding of the style segment: laid out in its own size, scaled into
  // the project's output, so the display is smaller than the frame.
  EXPECT_LT(styled.display.target_size[0], 1920.0F);
  EXPECT_GT(styled.display.target_bounds[0], 0.0F);
  EXPECT_EQ(lookup(60).display.target_size[0], 1920.0F);
  EXPECT_NE(styled.project.get(), f.project.get());
  // The direct lookup without springs is raw.
  EXPECT_EQ(direct_cursor_lookup(events, std::nullopt, std::nullopt)(1.0F)->x, 0.2);
}

TEST(ProjectUniformsTest, DeviceFrameCarriesTheCardAndShadow) {
  Fixture f;
  f.project->background.padding = 10;
  f.project->background.shadow = 50.0F;
  f.project->background.frame = project::FrameConfiguration{project::FrameStyle::MacOS};
  f.project->background.border = project::BorderConfiguration{true};
  const ProjectUniforms u = f.build(10);
  ASSERT_TRUE(u.frame_chrome);
  const auto& fb = u.frame_chrome->block.target_bounds;
  EXPECT_EQ(std::vector<float>(std::begin(u.display_card_bounds), std::end(u.display_card_bounds)),
            std::vector<float>(std::begin(fb), std::end(fb)));
  // The frame sits above the display by the title bar and carries the shadow.
  EXPECT_LT(fb[1], u.display.target_bounds[1]);
  EXPECT_EQ(u.display.shadow, 0.0F);
  EXPECT_EQ(u.frame_chrome->block.shadow, 50.0F);
  EXPECT_EQ(u.display.border_enabled, 0.0F);
  EXPECT_EQ(u.frame_chrome->block.border_enabled, 1.0F);
  // Square top corners against the title bar.
  EXPECT_EQ(u.display.corner_radii[0], 0.0F);
  EXPECT_EQ(u.display.corner_radii[2], 1.0F);
}
