#include <gtest/gtest.h>

#include <vector>

#include "rix/rendering/ease.h"
#include "rix/rendering/frame_windows.h"
#include "rix/rendering/scene.h"
#include "support/scene_fixture.h"

using namespace rix::rendering;

namespace {

using rix::rendering::testing::scene_segment;

}  // namespace

TEST(EaseInOut, HalfwayAndSymmetric) {
  EXPECT_NEAR(ease_in_out(0.5F), 0.5F, 1e-6F);
  for (float x : {0.05F, 0.1F, 0.25F, 0.3F, 0.45F, 0.7F, 0.9F}) {
    EXPECT_NEAR(ease_in_out(x) + ease_in_out(1.0F - x), 1.0F, 1e-5F) << x;
  }
  EXPECT_EQ(ease_in_out(0.0F), 0.0F);
  EXPECT_EQ(ease_in_out(1.0F), 1.0F);
  // Linear control points give x back.
  EXPECT_EQ(cubic_bezier_ease(0.3F, 0.3F, 0.7F, 0.7F, 0.37F), 0.37F);
  // Monotone.
  float last = 0.0F;
  for (int i = 1; i <= 100; ++i) {
    const float y = ease_in_out(static_cast<float>(i) / 100.0F);
    EXPECT_GE(y, last);
    last = y;
  }
}

TEST(SceneBlend, SteadyInsideASegment) {
  const std::vector<SceneSegment> s{scene_segment(2, 6, SceneMode::HideCamera)};
  const InterpolatedScene at = scene_at(s, 4.0);
  EXPECT_EQ(at.mode, SceneMode::HideCamera);
  EXPECT_EQ(at.camera_opacity, 0.0);
  EXPECT_EQ(at.progress, 1.0);
  // Before the lead-in: default.
  const InterpolatedScene before = scene_at(s, 1.0);
  EXPECT_EQ(before.mode, SceneMode::Default);
  EXPECT_EQ(before.camera_opacity, 1.0);
}

TEST(SceneBlend, LeadInAndLeadOutBlendThroughDefault) {
  const std::vector<SceneSegment> s{scene_segment(2, 6, SceneMode::SplitScreen, 1.0, 1.0)};
  const InterpolatedScene in = scene_at(s, 1.5);  // halfway through the lead-in
  EXPECT_EQ(in.from_mode, SceneMode::Default);
  EXPECT_EQ(in.to_mode, SceneMode::SplitScreen);
  EXPECT_NEAR(in.progress, 0.5, 1e-6);
  EXPECT_NEAR(in.split_amount, 0.5, 1e-6);
  EXPECT_EQ(in.floating_amount, 0.0);
  const InterpolatedScene out = scene_at(s, 5.5);
  EXPECT_EQ(out.from_mode, SceneMode::SplitScreen);
  EXPECT_EQ(out.to_mode, SceneMode::Default);
  EXPECT_NEAR(out.split_amount, 0.5, 1e-6);
}

TEST(SceneBlend, BackToBackSameModeShowsNoTransition) {
  const std::vector<SceneSegment> s{scene_segment(0, 4, SceneMode::CameraOnly, 0.5, 0.5),
                                    scene_segment(4.2, 8, SceneMode::CameraOnly, 0.5, 0.5)};
  for (double t : {3.8, 3.95, 4.1, 4.3}) {
    const InterpolatedScene at = scene_at(s, t);
    EXPECT_EQ(at.from_mode, SceneMode::CameraOnly) << t;
    EXPECT_EQ(at.to_mode, SceneMode::CameraOnly) << t;
    EXPECT_EQ(at.progress, 1.0) << t;
    EXPECT_EQ(at.camera_only_scale, 1.0) << t;
  }
}

TEST(SceneBlend, OneSecondGapAfterSplitScreenBlendsThroughDefault) {
  const std::vector<SceneSegment> s{scene_segment(0, 4, SceneMode::SplitScreen, 0.5, 0.5),
                                    scene_segment(5, 8, SceneMode::Floating, 0.5, 0.5)};
  const InterpolatedScene leaving = scene_at(s, 3.75);
  EXPECT_EQ(leaving.to_mode, SceneMode::Default);
  const InterpolatedScene gap = scene_at(s, 4.2);
  EXPECT_EQ(gap.mode, SceneMode::Default);
  EXPECT_EQ(gap.split_amount, 0.0);
  const InterpolatedScene entering = scene_at(s, 4.75);
  EXPECT_EQ(entering.from_mode, SceneMode::Default);
  EXPECT_EQ(entering.to_mode, SceneMode::Floating);
  EXPECT_NEAR(entering.floating_amount, 0.5, 1e-6);
}

TEST(SceneBlend, AdjacentSegmentsHandOver) {
  const std::vector<SceneSegment> s{scene_segment(0, 4, SceneMode::SplitScreen, 0.5, 0.5),
                                    scene_segment(4, 8, SceneMode::Floating, 0.5, 0.5)};
  const InterpolatedScene at = scene_at(s, 3.75);  // leaving the first: straight to floating
  EXPECT_EQ(at.from_mode, SceneMode::SplitScreen);
  EXPECT_EQ(at.to_mode, SceneMode::Floating);
  EXPECT_EQ(at.split_amount, 1.0);
  EXPECT_NEAR(at.floating_amount, 0.5, 1e-6);
}

TEST(SceneBlend, CameraOnlyScaleAndNoSegments) {
  const InterpolatedScene none = scene_at({}, 3.0);
  EXPECT_EQ(none, InterpolatedScene{});
  const std::vector<SceneSegment> s{scene_segment(2, 6, SceneMode::CameraOnly, 1.0, 1.0)};
  EXPECT_NEAR(scene_at(s, 1.5).camera_only_scale, 1.05, 1e-6);
  EXPECT_NEAR(scene_at(s, 5.5).camera_only_scale, 1.05, 1e-6);
}

TEST(FrameWindowsTest, SortsAndMerges) {
  const std::vector<FrameWindow> in{{10, 20}, {0, 5}, {5, 8}, {15, 30}, {7, 7}};
  const FrameWindows w(in);
  EXPECT_EQ(w.windows(), (std::vector<FrameWindow>{{0, 8}, {10, 30}}));
  EXPECT_EQ(w.total_frames(), 28U);
  EXPECT_TRUE(FrameWindows(std::vector<FrameWindow>{{3, 3}, {9, 2}}).windows().empty());
}
