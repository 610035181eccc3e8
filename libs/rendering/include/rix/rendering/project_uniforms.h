#pragma once
// Everything the layers need to draw one output frame, computed on the CPU
// from the project, the output frame number and rate, the decoded frames of
// the segment, the zoom timeline and a cursor-at-time function. A pure
// function of its inputs, so preview, export, thumbnails and estimates draw
// the same frame. The per-frame cost does not grow with the number of clips
// (the cursor visibility is read from an index made once per project).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rix/project/configuration.h"
#include "rix/project/timeline_queries.h"
#include "rix/rendering/camera3d.h"
#include "rix/rendering/composite_uniforms.h"
#include "rix/rendering/cursor_interpolation.h"
#include "rix/rendering/masks.h"
#include "rix/rendering/output_geometry.h"
#include "rix/rendering/scene.h"
#include "rix/rendering/text_prep.h"
#include "rix/rendering/zoom_spring.h"

namespace rix::rendering {

// Rectangles as top-left and bottom-right.
struct Box {
  double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;
  double width() const { return x1 - x0; }
  double height() const { return y1 - y0; }
  bool operator==(const Box&) const = default;
};

struct RectMotion {
  float centre_shift[2] = {0, 0};
  float normalised_shift[2] = {0, 0};
  float shift_length = 0;
  float size_change = 0;
  float zoom_centre[2] = {0.5F, 0.5F};
  float scale_change = 0;
};
RectMotion measure_rect_motion(const Box& current, const Box& previous);

// The largest rectangle of `aspect` inside the source, divided by the zoom,
// centred on the anchor and kept inside the source.
Box fit_crop_rect(float x, float y, float width, float height, float anchor_x, float anchor_y, float aspect,
                  float zoom);

struct ClickRipple {
  double x = 0.0, y = 0.0;  // the recording's normalised coordinates
  float progress = 0.0F;
  bool operator==(const ClickRipple&) const = default;
};

struct FrameChromeUniforms {
  std::string url;
  std::string title;
  project::FrameTheme theme = project::FrameTheme::Dark;
  project::FrameStyle style = project::FrameStyle::None;
  CompositeVideoFrameUniforms block;
  double outer_width = 0.0, outer_height = 0.0;
};

struct NotchUniforms {
  CompositeVideoFrameUniforms block;
  double full_width = 0.0, full_height = 0.0;
  float crop[4] = {0, 0, 1, 1};  // the kept part of the notch, notch-relative
};

struct SplitScreenLayout {
  double split_amount = 0.0;
  double floating_amount = 0.0;
  Box screen_region;
  Box screen_crop;
  Box camera_region;
  Box camera_crop;
  double camera_zoom = 1.0;
};

struct TextLayoutTransition {
  bool active = false;
  Box before;
  Box target;
  double amount = 0.0;          // eased
  double display_factor = 1.0;  // T_full
  project::TextLayout layout = project::TextLayout::Overlay;
};

struct ZoomFocus3D {
  double x = 0.5, y = 0.5;  // output units
  double scale = 1.0;
};

// The decoded frames of the frame's segment, as far as the uniforms read them.
struct SegmentFrames {
  SizeU32 screen;
  std::optional<SizeU32> camera;
  double recording_time = 0.0;  // seconds inside the recording segment
};

using CursorAtTime = std::function<std::optional<InterpolatedCursorPosition>(float)>;

struct ProjectUniforms {
  SizeU32 output_size;
  SizeU32 resolution_base;
  std::uint32_t frame_number = 0;
  std::uint32_t frame_rate = 0;
  double recording_time = 0.0;
  CompositeVideoFrameUniforms display;
  ColorGradeUniformParams screen_grade;
  ColorGradeUniformParams camera_grade;
  float display_card_bounds[4] = {0, 0, 0, 0};
  float display_parent_motion[2] = {0, 0};
  std::optional<CompositeVideoFrameUniforms> camera;
  std::optional<CompositeVideoFrameUniforms> camera_only;
  std::optional<FrameChromeUniforms> frame_chrome;
  std::optional<NotchUniforms> notch;
  std::optional<SplitScreenLayout> split_screen;
  TextLayoutTransition text_layout;
  ZoomTransform zoom;
  std::optional<ZoomFocus3D> zoom_focus_3d;
  InterpolatedScene scene;
  std::optional<InterpolatedCamera3D> camera3d;
  std::optional<InterpolatedCursorPosition> cursor;
  std::optional<InterpolatedCursorPosition> prev_cursor;
  std::vector<ClickRipple> click_ripples;
  float cursor_size = 0.0F;
  float cursor_rotation = 0.0F;
  float cursor_opacity = 1.0F;
  float cursor_motion_blur = 0.0F;
  std::vector<PreparedMask> masks;
  std::vector<PreparedText> texts;
  // The style-applied project of this frame (shared with the caller's
  // project when no style segment applies).
  std::shared_ptr<const project::ProjectConfiguration> project;
};

// What stays the same for every frame of a project: made once per edit.
class ProjectFrameContext {
 public:
  ProjectFrameContext(std::shared_ptr<const project::ProjectConfiguration> project, RenderOptions options);

  const project::ProjectConfiguration& project() const { return *project_; }
  const std::shared_ptr<const project::ProjectConfiguration>& shared_project() const { return project_; }
  const RenderOptions& options() const { return options_; }
  // The timeline's cursor visibility at t, 1 without a timeline.
  double cursor_visibility(double t) const;

 private:
  std::shared_ptr<const project::ProjectConfiguration> project_;
  RenderOptions options_;
  std::optional<project::CursorVisibilityIndex> visibility_;
};

ProjectUniforms build_project_uniforms(const ProjectFrameContext& context, std::uint32_t frame_number,
                                       std::uint32_t fps, SizeU32 resolution_base, double duration,
                                       std::span<const CursorClickEvent> clicks, const SegmentFrames& frames,
                                       const ZoomTransformTimeline& zoom, const CursorAtTime& cursor_at_time);

// Chooses the cursor source (the shared precomputed timeline, one of the
// frame's own from `cache` when a style segment changes the springs, or a raw
// lookup) and builds the uniforms.
ProjectUniforms new_with_precomputed_cursor(const ProjectFrameContext& context, std::uint32_t frame_number,
                                            std::uint32_t fps, SizeU32 resolution_base, double duration,
                                            const CursorEvents& cursor, const SegmentFrames& frames,
                                            const ZoomTransformTimeline& zoom,
                                            const std::shared_ptr<const PrecomputedCursorTimeline>& shared_timeline,
                                            CursorTimelineCache& cache);

// The cursor lookup of callers without a precomputed timeline: one-shot
// interpolation with their optional springs (raw without a smoothing spring).
// `events` must outlive the lookup.
CursorAtTime direct_cursor_lookup(const CursorEvents& events, std::optional<project::CursorSpring> smoothing,
                                  std::optional<ClickSpringConfig> click_spring);

// The ripples of the button-down clicks younger than the ripple's duration,
// the last six.
std::vector<ClickRipple> collect_click_ripples(std::span<const CursorClickEvent> clicks, double now_ms,
                                               double duration_ms, std::optional<double> stop_seconds,
                                               const CursorAtTime& cursor_at_time);

// The screen's motion-blur amount B.
double motion_blur_amount(float screen_motion_blur, std::uint32_t fps);

}  // namespace rix::rendering
