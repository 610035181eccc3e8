#include "rix/rendering/project_uniforms.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "rix/project/style_resolution.h"
#include "rix/rendering/ease.h"

namespace rix::rendering {

namespace {

using project::SceneMode;
using project::TextLayout;

constexpr double kEps = std::numeric_limits<double>::epsilon();
constexpr float kTiny = 1.1920929e-7F;

Box box_of(const Rect& r) { return {r.position.x, r.position.y, r.position.x + r.size.x, r.position.y + r.size.y}; }

Box lerp_box(const Box& a, const Box& b, double u) {
  return {a.x0 + (b.x0 - a.x0) * u, a.y0 + (b.y0 - a.y0) * u, a.x1 + (b.x1 - a.x1) * u, a.y1 + (b.y1 - a.y1) * u};
}

// `inner`'s aspect fitted inside `outer` and centred.
Box contain(const Box& outer, double aspect) {
  double w = outer.width();
  double h = outer.height();
  if (!(aspect > 0.0) || !std::isfinite(aspect)) return outer;
  if (w / h > aspect) {
    w = h * aspect;
  } else {
    h = w / aspect;
  }
  const double cx = (outer.x0 + outer.x1) / 2;
  const double cy = (outer.y0 + outer.y1) / 2;
  return {cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2};
}

Box zoomed(const Rect& content, const ZoomTransform& z) {
  return {content.position.x + z.top_left_x * content.size.x, content.position.y + z.top_left_y * content.size.y,
          content.position.x + z.bottom_right_x * content.size.x,
          content.position.y + z.bottom_right_y * content.size.y};
}

void set4(float* dst, double a, double b, double c, double d) {
  dst[0] = static_cast<float>(a);
  dst[1] = static_cast<float>(b);
  dst[2] = static_cast<float>(c);
  dst[3] = static_cast<float>(d);
}

void set_bounds(CompositeVideoFrameUniforms& u, const Box& target, SizeU32 output) {
  set4(u.target_bounds, target.x0, target.y0, target.x1, target.y1);
  u.target_size[0] = static_cast<float>(target.width());
  u.target_size[1] = static_cast<float>(target.height());
  u.output_size[0] = static_cast<float>(output.width);
  u.output_size[1] = static_cast<float>(output.height);
}

double round_half_away(double v) { return std::round(v); }

// Edges rounded and clamped to the output; a collapsed rectangle widened to
// one pixel.
Box snap(const Box& b, SizeU32 out) {
  const double W = std::max<double>(out.width, 1.0);
  const double H = std::max<double>(out.height, 1.0);
  Box r{std::clamp(round_half_away(b.x0), 0.0, W), std::clamp(round_half_away(b.y0), 0.0, H),
        std::clamp(round_half_away(b.x1), 0.0, W), std::clamp(round_half_away(b.y1), 0.0, H)};
  if (!(r.x1 > r.x0)) {
    if (r.x0 < out.width) {
      r.x1 = std::min(r.x0 + 1.0, static_cast<double>(out.width));
    } else {
      r.x0 = std::max(r.x1 - 1.0, 0.0);
    }
  }
  if (!(r.y1 > r.y0)) {
    if (r.y0 < out.height) {
      r.y1 = std::min(r.y0 + 1.0, static_cast<double>(out.height));
    } else {
      r.y0 = std::max(r.y1 - 1.0, 0.0);
    }
  }
  return r;
}

struct Blur {
  float mode = 0.0F;
  float strength = 0.0F;
  float radial = 0.0F;
  float centre[2] = {0.5F, 0.5F};
  float vector[2] = {0.0F, 0.0F};
  float parent_motion[2] = {0.0F, 0.0F};

  void apply(CompositeVideoFrameUniforms& u) const {
    u.motion_blur_vector[0] = vector[0];
    u.motion_blur_vector[1] = vector[1];
    u.motion_blur_zoom_center[0] = centre[0];
    u.motion_blur_zoom_center[1] = centre[1];
    set4(u.motion_blur_params, mode, strength, radial, 0.0);
  }
};

// Steps 2 to 6 of the display's motion blur (and the camera's, with a step
// of 1 and no camera-only change).
Blur motion_blur(const Box& current, const Box& previous, double step, double camera_only_change, double b) {
  Blur out;
  const RectMotion m = measure_rect_motion(current, previous);
  const double vx = m.centre_shift[0] / step;
  const double vy = m.centre_shift[1] / step;
  const double z = m.scale_change / step;
  const double speed = std::hypot(vx, vy);
  const auto radial = [&](double amount) {
    if (amount > kTiny) {
      out.mode = 2.0F;
      out.strength = 1.0F;
      out.radial = static_cast<float>(amount);
      out.centre[0] = m.zoom_centre[0];
      out.centre[1] = m.zoom_centre[1];
    }
  };
  if (camera_only_change > 0.0) {
    radial(std::min(0.08, std::min(camera_only_change + z, 3.0) * b));
  } else if (m.size_change / step > speed) {
    if (m.size_change / step >= 1.0) radial(std::min(0.5, z * b));
  } else if (speed >= 1.0) {
    double nx = m.normalised_shift[0] / step * b;
    double ny = m.normalised_shift[1] / step * b;
    const double len = std::hypot(nx, ny);
    if (len > 0.15) {
      nx *= 0.15 / len;
      ny *= 0.15 / len;
    }
    out.mode = 1.0F;
    out.strength = 1.0F;
    out.vector[0] = static_cast<float>(nx);
    out.vector[1] = static_cast<float>(ny);
  }
  if (speed >= 1.0) {
    out.parent_motion[0] = static_cast<float>(vx);
    out.parent_motion[1] = static_cast<float>(vy);
  }
  return out;
}

// The scene's camera-only amount: 1 - p leaving, p entering, 1 inside.
double camera_only_amount(const InterpolatedScene& s) {
  const bool from = s.from_mode == SceneMode::CameraOnly;
  const bool to = s.to_mode == SceneMode::CameraOnly;
  if (from && to) return 1.0;
  if (from) return 1.0 - s.progress;
  if (to) return s.progress;
  return 0.0;
}

bool exactly_one_camera_only(const InterpolatedScene& s) {
  return (s.from_mode == SceneMode::CameraOnly) != (s.to_mode == SceneMode::CameraOnly);
}

void inset_crop(CompositeVideoFrameUniforms& u, Box crop, double cw, double ch) {
  crop.x0 = std::clamp(crop.x0, 0.0, std::max(cw, 1.0));
  crop.x1 = std::clamp(crop.x1, 0.0, std::max(cw, 1.0));
  crop.y0 = std::clamp(crop.y0, 0.0, std::max(ch, 1.0));
  crop.y1 = std::clamp(crop.y1, 0.0, std::max(ch, 1.0));
  const double ix = std::min(std::max(cw - 1.0, 0.0) / 2.0, 2.0);
  const double iy = std::min(std::max(ch - 1.0, 0.0) / 2.0, 2.0);
  set4(u.crop_bounds, crop.x0 + ix, crop.y0 + iy, crop.x1 - ix, crop.y1 - iy);
}

std::optional<project::SplitLayout> split_settings(const std::vector<project::SceneSegment>& scenes, double t) {
  for (const auto& s : scenes) {
    if (s.mode != SceneMode::SplitScreen && s.mode != SceneMode::Floating) continue;
    if (s.start - std::max(s.transition_in, 0.0) <= t && t < s.end + std::max(s.transition_out, 0.0)) {
      return s.split_layout.value_or(project::SplitLayout{});
    }
  }
  return std::nullopt;
}

struct CameraCard {
  Box rect;
  Box crop;
};

// Steps 1 to 6 of the camera overlay.
CameraCard camera_card(const project::Camera& cam, SizeU32 out, double cam_w, double cam_h, double camera_scale,
                       double zoom_progress, const std::optional<SplitScreenLayout>& split,
                       const std::optional<project::SplitLayout>& layout) {
  const double W = out.width;
  const double H = out.height;
  const double z = zoom_progress;
  const double fraction = camera_scale * cam.size / 100.0 * ((1.0 - z) + cam.scale_during_zoom * z);
  const double side = std::min(W, H) * fraction + 50.0 * H / 1080.0;
  double w = side;
  double h = side;
  if (cam.shape == project::CameraShape::Source) {
    const double a = cam_w / cam_h;
    if (a >= 1.0) {
      w = side * a;
    } else {
      h = side / a;
    }
  }
  Box r;
  if (cam.manual_position) {
    r.x0 = std::clamp(cam.manual_position->x * W - w / 2, 0.0, std::max(W - w, 0.0));
    r.y0 = std::clamp(cam.manual_position->y * H - h / 2, 0.0, std::max(H - h, 0.0));
  } else {
    const double pad = cam.background_blur.mode == project::BackgroundBlurMode::Remove ? 0.0 : 50.0 * H / 1080.0;
    switch (cam.position.x) {
      case project::CameraXPosition::Left: r.x0 = pad; break;
      case project::CameraXPosition::Center: r.x0 = W / 2 - w / 2; break;
      case project::CameraXPosition::Right: r.x0 = W - pad - w; break;
    }
    r.y0 = cam.position.y == project::CameraYPosition::Top ? pad : H - h - pad;
  }
  r.x1 = r.x0 + w;
  r.y1 = r.y0 + h;
  if (split) r = lerp_box(r, split->camera_region, split->split_amount);
  r = snap(r, out);
  CameraCard card{r, {}};
  if (split && layout) {
    const double sp = split->split_amount;
    card.crop = fit_crop_rect(0, 0, static_cast<float>(cam_w), static_cast<float>(cam_h),
                              static_cast<float>(0.5 + (layout->camera_position.x - 0.5) * sp),
                              static_cast<float>(0.5 + (layout->camera_position.y - 0.5) * sp),
                              static_cast<float>(r.width() / r.height()),
                              static_cast<float>(1.0 + (layout->camera_zoom - 1.0) * sp));
  } else if (cam.shape == project::CameraShape::Source) {
    card.crop = {0, 0, cam_w, cam_h};
  } else {
    const double s = std::min(cam_w, cam_h);
    card.crop = {(cam_w - s) / 2, (cam_h - s) / 2, (cam_w + s) / 2, (cam_h + s) / 2};
  }
  return card;
}

}  // namespace

RectMotion measure_rect_motion(const Box& cur, const Box& prev) {
  RectMotion m;
  const double sx = (cur.x0 + cur.x1) / 2 - (prev.x0 + prev.x1) / 2;
  const double sy = (cur.y0 + cur.y1) / 2 - (prev.y0 + prev.y1) / 2;
  m.centre_shift[0] = static_cast<float>(sx);
  m.centre_shift[1] = static_cast<float>(sy);
  const double nx = sx / std::max({cur.width(), prev.width(), 1.0});
  const double ny = sy / std::max({cur.height(), prev.height(), 1.0});
  m.normalised_shift[0] = static_cast<float>(nx);
  m.normalised_shift[1] = static_cast<float>(ny);
  m.shift_length = static_cast<float>(std::hypot(nx, ny));
  m.size_change = static_cast<float>(std::hypot(cur.width() - prev.width(), cur.height() - prev.height()));
  const bool inside = cur.x0 >= prev.x0 && cur.y0 >= prev.y0 && cur.x1 <= prev.x1 && cur.y1 <= prev.y1;
  const double dx = prev.width() - cur.width();
  const double dy = prev.height() - cur.height();
  double fx = 0.0;
  double fy = 0.0;
  if (inside || (std::fabs(dx) <= kEps && std::fabs(dy) <= kEps)) {
    fx = (prev.x0 + prev.x1) / 2;
    fy = (prev.y0 + prev.y1) / 2;
  } else {
    fx = (cur.x0 * prev.width() - prev.x0 * cur.width()) / dx;
    fy = (cur.y0 * prev.height() - prev.y0 * cur.height()) / dy;
  }
  const auto rel = [](double p, double a, double size) {
    const double v = (p - a) / size;
    return std::isfinite(v) ? static_cast<float>(std::clamp(v, 0.0, 1.0)) : 0.5F;
  };
  m.zoom_centre[0] = rel(fx, cur.x0, cur.width());
  m.zoom_centre[1] = rel(fy, cur.y0, cur.height());
  const double prev_len = std::hypot(prev.width(), prev.height());
  const double cur_len = std::hypot(cur.width(), cur.height());
  m.scale_change = prev_len > kEps ? static_cast<float>(std::fabs(cur_len - prev_len) / prev_len) : 0.0F;
  return m;
}

Box fit_crop_rect(float x, float y, float width, float height, float anchor_x, float anchor_y, float aspect,
                  float zoom) {
  float w = width;
  float h = height;
  if (width / height > aspect) {
    w = height * aspect;
  } else {
    h = width / aspect;
  }
  const float z = std::max(zoom, 0.01F);
  w = std::min(w / z, width);
  h = std::min(h / z, height);
  const float cx = x + std::clamp(anchor_x, 0.0F, 1.0F) * width;
  const float cy = y + std::clamp(anchor_y, 0.0F, 1.0F) * height;
  const float x0 = std::clamp(cx - w / 2, x, std::max(x, x + width - w));
  const float y0 = std::clamp(cy - h / 2, y, std::max(y, y + height - h));
  return {x0, y0, static_cast<double>(x0 + w), static_cast<double>(y0 + h)};
}

double motion_blur_amount(float screen_motion_blur, std::uint32_t fps) {
  const double b = std::clamp(static_cast<double>(screen_motion_blur), 0.0, 1.0);
  if (!(b > static_cast<double>(kTiny))) return 0.0;
  return std::max(static_cast<double>(std::max(fps, 1U)) / 60.0 * b, 0.0);
}

std::vector<ClickRipple> collect_click_ripples(std::span<const CursorClickEvent> clicks, double now_ms,
                                               double duration_ms, std::optional<double> stop_seconds,
                                               const CursorAtTime& cursor_at_time) {
  std::vector<ClickRipple> out;
  for (const auto& c : clicks) {
    if (!c.down) continue;
    const double age = now_ms - c.time_ms;
    if (!(age >= 0.0 && age < duration_ms)) continue;
    double at = c.time_ms / 1000.0;
    if (stop_seconds) at = std::min(at, *stop_seconds);
    const auto pos = cursor_at_time(static_cast<float>(at));
    if (!pos) continue;
    out.push_back({pos->x, pos->y, static_cast<float>(age / duration_ms)});
  }
  if (out.size() > 6) out.erase(out.begin(), out.end() - 6);
  return out;
}

ProjectFrameContext::ProjectFrameContext(std::shared_ptr<const project::ProjectConfiguration> project,
                                         RenderOptions options)
    : project_(std::move(project)), options_(options) {
  if (project_->timeline) visibility_.emplace(*project_->timeline);
}

double ProjectFrameContext::cursor_visibility(double t) const { return visibility_ ? visibility_->at(t) : 1.0; }

ProjectUniforms build_project_uniforms(const ProjectFrameContext& context, std::uint32_t frame_number,
                                       std::uint32_t fps, SizeU32 resolution_base, double duration,
                                       std::span<const CursorClickEvent> clicks, const SegmentFrames& frames,
                                       const ZoomTransformTimeline& zoom_timeline, const CursorAtTime& cursor_at_time) {
  const project::ProjectConfiguration& base = context.project();
  const RenderOptions& options = context.options();
  ProjectUniforms u;
  // 1. Output size and times.
  const SizeU32 out = get_output_size(options, base, resolution_base);
  const double W = out.width;
  const double H = out.height;
  const double fps0 = std::max(fps, 1U);
  const double t = frame_number / fps0;
  const float tp = frame_number == 0 ? 0.0F : static_cast<float>((frame_number - 1) / fps0);
  u.output_size = out;
  u.resolution_base = resolution_base;
  u.frame_number = frame_number;
  u.frame_rate = fps;
  u.recording_time = frames.recording_time;
  // 2-4. Cursor visibility, camera-only padding, the style-applied project.
  u.cursor_opacity = static_cast<float>(context.cursor_visibility(t));
  const double camera_only_padding = project::camera_only_padding_at(base, t);
  const project::StyledProject styled = project::style_at(base, t);
  const project::ProjectConfiguration& eff = *styled;
  u.project = styled.is_owned() ? std::make_shared<const project::ProjectConfiguration>(eff) : context.shared_project();

  // 5. Display placement.
  DisplayRects rects;
  const bool same_layout =
      eff.background.crop == base.background.crop && eff.background.padding == base.background.padding;
  if (same_layout) {
    const SizeU32 layout = get_output_size(options, eff, resolution_base);
    rects = get_display_rects(options, eff, layout, get_display_offset(options, eff, resolution_base));
  } else {
    const SizeU32 own = get_output_size(options, eff, resolution_base);
    const Vec2 off = get_display_offset(options, eff, resolution_base);
    const double k = std::min(W / own.width, H / own.height);
    const double aw = (own.width - 2 * off.x) * k;
    const double ah = (own.height - 2 * off.y) * k;
    rects = get_display_rects(options, eff, out, {(W - aw) / 2, (H - ah) / 2});
  }
  const bool framed = has_device_frame(eff);
  const Vec2 src = source_size(options, eff);

  // 6. Colour grades.
  u.screen_grade = ColorGradeUniformParams::from_config(eff.color_correction.screen, frame_number, true);
  u.camera_grade = ColorGradeUniformParams::from_config(eff.color_correction.camera, frame_number, false);

  // 7. Cursor.
  const project::CursorConfiguration& cursor = eff.cursor;
  const auto rt = static_cast<float>(frames.recording_time);
  float prev_rt = std::max(rt - static_cast<float>(1.0 / fps0), 0.0F);
  float now_rt = rt;
  std::optional<double> stop;
  if (cursor.stop_movement_in_last_seconds) {
    stop = std::max(duration - static_cast<double>(*cursor.stop_movement_in_last_seconds), 0.0);
    now_rt = std::min(now_rt, static_cast<float>(*stop));
    prev_rt = std::min(prev_rt, static_cast<float>(*stop));
  }
  u.cursor = cursor_at_time(now_rt);
  u.prev_cursor = cursor_at_time(prev_rt);
  if (!cursor.hide && cursor.ripple.enabled) {
    const float d = cursor.ripple.duration;
    const double duration_ms = std::isfinite(d) ? std::clamp(static_cast<double>(d), 0.2, 1.5) * 1000.0 : 600.0;
    u.click_ripples =
        collect_click_ripples(clicks, static_cast<double>(rt) * 1000.0, duration_ms, stop, cursor_at_time);
  }
  if (u.cursor) {
    if (const auto earlier = cursor_at_time(std::max(now_rt - 0.4F, 0.0F))) {
      const double degrees = std::clamp(
          static_cast<double>(cursor.rotation_amount) * resolution_base.width * (u.cursor->x - earlier->x) * 0.03,
          -20.0, 20.0);
      u.cursor_rotation = static_cast<float>(degrees * std::numbers::pi / 180.0);
    }
  }
  u.cursor_size = static_cast<float>(cursor.size);
  u.cursor_motion_blur = std::clamp(cursor.motion_blur, 0.0F, 1.0F);

  // 8. Zoom samples.
  const auto tf = static_cast<float>(t);
  const float t2 = frame_number == 0 ? tf : static_cast<float>(std::max(t - 1.0 / fps0, 0.0));
  ZoomTransform z_now = zoom_timeline.sample(tf);
  ZoomTransform z_prev_camera = zoom_timeline.sample(tp);
  ZoomTransform z_prev = zoom_timeline.sample(t2);
  const bool instant_display = zoom_timeline.any_instant_between(tf, t2);
  const bool instant_camera = zoom_timeline.any_instant_between(tf, tp);

  // 9. Scene at this frame and the one before.
  static const std::vector<project::SceneSegment> kNoScenes;
  const auto& scenes = eff.timeline ? eff.timeline->scene_segments : kNoScenes;
  u.scene = scene_at(scenes, t);
  const InterpolatedScene prev_scene = scene_at(scenes, (frame_number == 0 ? 0 : frame_number - 1) / fps0);

  // 10. 3D camera and its claim on the zoom.
  double d_factor = 1.0;
  if (eff.timeline) {
    u.camera3d = interpolate_camera3d(eff.timeline->camera3d_segments, t, W / std::max(H, 1.0));
    if (u.camera3d) d_factor = 1.0 - u.camera3d->progress;
    if (u.camera3d && u.camera3d->active) {
      const double zw = z_now.bottom_right_x - z_now.top_left_x;
      const double zh = z_now.bottom_right_y - z_now.top_left_y;
      const double size = std::max((zw + zh) / 2.0, 1.0);
      if (size > 1.001) {
        const Rect& c = rects.content;
        const double fx = (0.5 - z_now.top_left_x) / std::max(zw, 1e-6) * c.size.x + c.position.x;
        const double fy = (0.5 - z_now.top_left_y) / std::max(zh, 1e-6) * c.size.y + c.position.y;
        u.zoom_focus_3d = ZoomFocus3D{fx / std::max(W, 1.0), fy / std::max(H, 1.0), size};
      }
      z_now = z_prev_camera = z_prev = ZoomTransform{};
    }
  }
  u.zoom = z_now;

  // 11. Split screen.
  const project::Camera& cam = eff.camera;
  const bool camera_possible = options.has_camera() && !cam.hide;
  const double cam_w = camera_possible ? static_cast<double>(*options.camera_width) : 0.0;
  const double cam_h = camera_possible ? static_cast<double>(*options.camera_height) : 0.0;
  std::optional<project::SplitLayout> layout;
  Box crop_rect{0, 0, src.x, src.y};
  if (const auto& c = eff.background.crop) {
    crop_rect = {static_cast<double>(c->position.x), static_cast<double>(c->position.y),
                 static_cast<double>(c->position.x + c->size.x), static_cast<double>(c->position.y + c->size.y)};
  }
  double split = 0.0;
  double floating = 0.0;
  if (u.scene.split_amount > 0.001 && camera_possible) {
    layout = split_settings(scenes, t);
    if (layout) {
      split = u.scene.split_amount;
      floating = u.scene.floating_amount;
      const double f = split > kEps ? std::clamp(floating / split, 0.0, 1.0) : 0.0;
      const double m = 0.05 * std::min(W, H);
      SplitScreenLayout s;
      s.split_amount = split;
      s.floating_amount = floating;
      if (W / std::max(H, static_cast<double>(kTiny)) >= 1.0) {
        const double a = std::max(W - 3 * m, 2.0);
        s.screen_region = {f * m, f * m, W / 2 + f * (m + 0.7 * a - W / 2), H - f * m};
        s.camera_region = {W / 2 + f * ((W - m - 0.3 * a) - W / 2), f * m, W - f * m, H - f * m};
      } else {
        const double a = std::max(H - 3 * m, 2.0);
        s.screen_region = {f * m, f * m, W - f * m, H / 2 + f * (m + 0.6 * a - H / 2)};
        s.camera_region = {f * m, H / 2 + f * ((H - m - 0.4 * a) - H / 2), W - f * m, H - f * m};
      }
      s.screen_crop =
          fit_crop_rect(static_cast<float>(crop_rect.x0), static_cast<float>(crop_rect.y0),
                        static_cast<float>(crop_rect.width()), static_cast<float>(crop_rect.height()),
                        static_cast<float>(layout->screen_position.x), static_cast<float>(layout->screen_position.y),
                        static_cast<float>(s.screen_region.width() / s.screen_region.height()),
                        static_cast<float>(layout->screen_zoom));
      s.camera_crop =
          fit_crop_rect(0, 0, static_cast<float>(cam_w), static_cast<float>(cam_h),
                        static_cast<float>(layout->camera_position.x), static_cast<float>(layout->camera_position.y),
                        static_cast<float>(s.camera_region.width() / s.camera_region.height()),
                        static_cast<float>(layout->camera_zoom));
      s.camera_zoom = layout->camera_zoom;
      u.split_screen = s;
    }
  }

  // 12-13. Display rectangle: zoom, split screen, text layout.
  const Box zoomed_now = zoomed(rects.content, z_now);
  Box display = zoomed_now;
  Box display_crop = crop_rect;
  if (u.split_screen) {
    display = lerp_box(zoomed_now, u.split_screen->screen_region, split);
    display_crop = fit_crop_rect(static_cast<float>(crop_rect.x0), static_cast<float>(crop_rect.y0),
                                 static_cast<float>(crop_rect.width()), static_cast<float>(crop_rect.height()),
                                 static_cast<float>(0.5 + (layout->screen_position.x - 0.5) * split),
                                 static_cast<float>(0.5 + (layout->screen_position.y - 0.5) * split),
                                 static_cast<float>(display.width() / display.height()),
                                 static_cast<float>(1.0 + (layout->screen_zoom - 1.0) * split));
  }
  double text_v = 0.0;
  const project::TextSegment* text_seg = nullptr;
  if (eff.timeline) {
    for (const auto& s : eff.timeline->text_segments) {
      if (!s.enabled || s.layout == TextLayout::Overlay || !(s.start <= t && t <= s.end)) continue;
      const double fade = std::clamp(s.layout_transition, 0.05, std::max((s.end - s.start) / 2.0, 0.05));
      const double v = std::clamp(std::min((t - s.start) / fade, (s.end - t) / fade), 0.0, 1.0);
      if (!(v > 0.0)) continue;
      if (text_seg == nullptr || v > text_v || (v == text_v && s.start > text_seg->start)) {
        text_v = v;
        text_seg = &s;
      }
    }
  }
  double a = 0.0;
  double t_any = 1.0;
  double t_full = 1.0;
  if (text_seg != nullptr) {
    a = static_cast<double>(ease_in_out(static_cast<float>(text_v)));
    Box target = display;
    const double m = 0.05 * std::min(W, H);
    const double aspect = display.width() / display.height();
    switch (text_seg->layout) {
      case TextLayout::Fullscreen: {
        const double cx = (display.x0 + display.x1) / 2;
        const double cy = (display.y0 + display.y1) / 2;
        target = {cx - display.width() * 0.46, cy - display.height() * 0.46, cx + display.width() * 0.46,
                  cy + display.height() * 0.46};
        t_full = 1.0 - a;
        break;
      }
      case TextLayout::SplitLeft: target = contain({W / 2 + m, m, W - m, H - m}, aspect); break;
      case TextLayout::SplitRight: target = contain({m, m, W / 2 - m, H - m}, aspect); break;
      case TextLayout::Overlay: break;
    }
    t_any = 1.0 - a;
    u.text_layout = {true, display, target, a, t_full, text_seg->layout};
    display = lerp_box(display, target, a);
  }

  // Display composite block.
  CompositeVideoFrameUniforms& d = u.display;
  const double sx = frames.screen.width / std::max<double>(options.screen_width, 1.0);
  const double sy = frames.screen.height / std::max<double>(options.screen_height, 1.0);
  set4(d.crop_bounds, display_crop.x0 * sx, display_crop.y0 * sy, display_crop.x1 * sx, display_crop.y1 * sy);
  d.frame_size[0] = static_cast<float>(frames.screen.width);
  d.frame_size[1] = static_cast<float>(frames.screen.height);
  Box target = display;
  const double crop_aspect = display_crop.width() / display_crop.height();
  if (std::fabs(crop_aspect - display.width() / display.height()) > 0.001) target = contain(display, crop_aspect);
  set_bounds(d, target, out);
  double rounding =
      std::min(display.width(), display.height()) * eff.background.rounding / 100.0 * 0.5 * (1.0 - split) +
      0.028 * std::min(W, H) * floating;
  if (text_seg != nullptr &&
      (text_seg->layout == TextLayout::SplitLeft || text_seg->layout == TextLayout::SplitRight)) {
    rounding += (0.028 * std::min(W, H) - rounding) * a;
  }
  d.rounding_px = static_cast<float>(rounding);
  d.rounding_type = eff.background.rounding_type == project::CornerStyle::Squircle ? 1.0F : 0.0F;
  const double shadow_f = framed ? floating : std::clamp((1.0 - split) + floating, 0.0, 1.0);
  const auto& adv = eff.background.advanced_shadow;
  d.shadow = static_cast<float>(eff.background.shadow * shadow_f * d_factor * t_full);
  d.shadow_size = adv ? adv->size : 50.0F;
  d.shadow_opacity = static_cast<float>((adv ? adv->opacity : 18.0F) * shadow_f * d_factor * t_full);
  d.shadow_blur = adv ? adv->blur : 50.0F;
  d.opacity = static_cast<float>(u.scene.screen_opacity * t_full);
  const auto& border = eff.background.border;
  const auto set_border = [&](CompositeVideoFrameUniforms& block, double fade) {
    block.border_enabled = border && border->enabled ? 1.0F : 0.0F;
    block.border_width = border ? border->width : 5.0F;
    if (border) {
      set4(block.border_color, border->color[0] / 255.0, border->color[1] / 255.0, border->color[2] / 255.0,
           std::clamp(border->opacity / 100.0, 0.0, 1.0) * fade);
    }
  };
  set_border(d, t_full);
  if (framed) d.border_enabled = 0.0F;
  d.preserve_source_alpha = options.preserve_source_alpha ? 1.0F : 0.0F;
  if (framed && eff.background.frame->style != project::FrameStyle::Macbook) {
    const auto k = static_cast<float>(std::max(a, split));
    d.corner_radii[0] = d.corner_radii[1] = k;
  }
  d.set_grade(u.screen_grade);

  // Display motion blur.
  const double b = motion_blur_amount(eff.screen_motion_blur, fps);
  Blur blur;
  if (frame_number != 0 && b != 0.0 && !instant_display) {
    const Box previous = zoomed(rects.content, z_prev);
    const double step = std::max((static_cast<double>(tf) - static_cast<double>(t2)) * fps0, 1.0);
    double co_change = 0.0;
    if (camera_possible && exactly_one_camera_only(u.scene)) {
      co_change = std::fabs(camera_only_amount(u.scene) - camera_only_amount(prev_scene)) * 0.1;
    }
    blur = motion_blur(zoomed_now, previous, step, co_change, b);
  }
  blur.apply(d);
  u.display_parent_motion[0] = blur.parent_motion[0];
  u.display_parent_motion[1] = blur.parent_motion[1];

  // 14. Device frame and notch.
  if (framed) {
    const project::FrameConfiguration& fc = *eff.background.frame;
    const Rect& c = rects.content;
    const double zw = z_now.bottom_right_x - z_now.top_left_x;
    const double zh = z_now.bottom_right_y - z_now.top_left_y;
    // The outer rectangle scaled about the content like the display.
    const auto map_x = [&](double x) { return c.position.x + (x - c.position.x) * zw + z_now.top_left_x * c.size.x; };
    const auto map_y = [&](double y) { return c.position.y + (y - c.position.y) * zh + z_now.top_left_y * c.size.y; };
    Box outer{map_x(rects.outer.position.x), map_y(rects.outer.position.y),
              map_x(rects.outer.position.x + rects.outer.size.x), map_y(rects.outer.position.y + rects.outer.size.y)};
    // Moved with the display by the split screen and the text layout.
    const double dx0 = display.x0 - zoomed_now.x0;
    const double dy0 = display.y0 - zoomed_now.y0;
    const double scale_x = display.width() / std::max(zoomed_now.width(), kEps);
    const double scale_y = display.height() / std::max(zoomed_now.height(), kEps);
    outer = {zoomed_now.x0 + dx0 + (outer.x0 - zoomed_now.x0) * scale_x,
             zoomed_now.y0 + dy0 + (outer.y0 - zoomed_now.y0) * scale_y,
             zoomed_now.x0 + dx0 + (outer.x1 - zoomed_now.x0) * scale_x,
             zoomed_now.y0 + dy0 + (outer.y1 - zoomed_now.y0) * scale_y};
    FrameChromeUniforms chrome;
    chrome.url = fc.url;
    chrome.title = fc.title;
    chrome.theme = fc.theme;
    chrome.style = fc.style;
    CompositeVideoFrameUniforms& fb = chrome.block;
    blur.apply(fb);
    set4(fb.crop_bounds, 0, 0, 1, 1);
    fb.frame_size[0] = fb.frame_size[1] = 1.0F;
    set_bounds(fb, outer, out);
    const bool macbook = fc.style == project::FrameStyle::Macbook;
    fb.rounding_px = macbook ? 0.0F : d.rounding_px;
    fb.rounding_type = d.rounding_type;
    const double f = (1.0 - split) * d_factor * t_any;
    fb.shadow = macbook ? 0.0F : static_cast<float>(eff.background.shadow * f);
    fb.shadow_opacity = macbook ? 0.0F : static_cast<float>((adv ? adv->opacity : 18.0F) * f);
    fb.shadow_size = d.shadow_size;
    fb.shadow_blur = d.shadow_blur;
    fb.opacity = static_cast<float>(u.scene.screen_opacity * (1.0 - split) * t_any);
    if (!macbook) set_border(fb, t_full);
    fb.preserve_source_alpha = 1.0F;
    chrome.outer_width = outer.width();
    chrome.outer_height = outer.height();
    u.frame_chrome = std::move(chrome);
  }
  if (const auto fractions = notch_fractions(eff)) {
    const Vec2 screen{static_cast<double>(options.screen_width), static_cast<double>(options.screen_height)};
    const ZoomRect zr{z_now.top_left_x, z_now.top_left_y, z_now.bottom_right_x, z_now.bottom_right_y};
    if (const auto r = notch_rect(*fractions, screen, eff, rects.content, zr)) {
      NotchUniforms n;
      set4(n.block.crop_bounds, 0, 0, 1, 1);
      set_bounds(n.block, box_of(*r), out);
      n.block.frame_size[0] = n.block.frame_size[1] = 1.0F;
      n.block.opacity = static_cast<float>(u.scene.screen_opacity * (1.0 - split) * t_any);
      n.block.preserve_source_alpha = 1.0F;
      std::fill(std::begin(n.block.corner_radii), std::end(n.block.corner_radii), 0.0F);
      NotchFractions whole = *fractions;
      const project::ProjectConfiguration* uncropped = &eff;
      project::ProjectConfiguration no_crop;
      if (eff.background.crop) {
        no_crop.background.crop.reset();
        uncropped = &no_crop;
      }
      if (const auto full = notch_rect(whole, screen, *uncropped, rects.content, ZoomRect{})) {
        n.full_width = full->size.x;
        n.full_height = full->size.y;
      }
      // The clipped part in notch-relative units.
      const double nx0 = fractions->x * screen.x;
      const double nw = fractions->width * screen.x;
      const double nh = fractions->height * screen.y;
      const double cx0 = std::max(nx0, crop_rect.x0);
      const double cx1 = std::min(nx0 + nw, crop_rect.x1);
      const double cy0 = std::max(0.0, crop_rect.y0);
      const double cy1 = std::min(nh, crop_rect.y1);
      set4(n.crop, (cx0 - nx0) / nw, cy0 / nh, (cx1 - nx0) / nw, cy1 / nh);
      u.notch = n;
    }
  }
  // The card the cursor and ripples are clipped to: the device frame as
  // drawn (zoomed and moved with the display) when one is shown.
  if (u.frame_chrome) {
    std::copy(std::begin(u.frame_chrome->block.target_bounds), std::end(u.frame_chrome->block.target_bounds),
              u.display_card_bounds);
  } else {
    std::copy(std::begin(d.target_bounds), std::end(d.target_bounds), u.display_card_bounds);
  }

  // 15. Camera overlay and camera-only view.
  const double p = u.scene.progress;
  if (camera_possible && u.scene.camera_opacity > 0.01) {
    const CameraCard now =
        camera_card(cam, out, cam_w, cam_h, u.scene.camera_scale, z_now.engagement, u.split_screen, layout);
    const CameraCard before =
        camera_card(cam, out, cam_w, cam_h, prev_scene.camera_scale, z_prev_camera.engagement, u.split_screen, layout);
    CompositeVideoFrameUniforms c;
    inset_crop(c, now.crop, cam_w, cam_h);
    c.frame_size[0] = static_cast<float>(cam_w);
    c.frame_size[1] = static_cast<float>(cam_h);
    set_bounds(c, now.rect, out);
    c.rounding_px =
        static_cast<float>(std::min(now.rect.width(), now.rect.height()) * cam.rounding / 100.0 * 0.5 * (1.0 - split) +
                           0.028 * std::min(W, H) * floating);
    c.rounding_type = cam.rounding_type == project::CornerStyle::Squircle ? 1.0F : 0.0F;
    c.mirror_x = cam.mirror ? 1.0F : 0.0F;
    const double fc = std::clamp(floating + (1.0 - split), 0.0, 1.0);
    const auto& cadv = cam.advanced_shadow;
    c.shadow = static_cast<float>(cam.shadow * fc * d_factor * t_any);
    c.shadow_opacity = static_cast<float>((cadv ? cadv->opacity : 18.0F) * fc * d_factor * t_any);
    c.shadow_size = cadv ? cadv->size : 50.0F;
    c.shadow_blur = cadv ? cadv->blur : 50.0F;
    double k = 1.0;
    const bool from_co = u.scene.from_mode == SceneMode::CameraOnly;
    const bool to_co = u.scene.to_mode == SceneMode::CameraOnly;
    if (to_co && !from_co) {
      k = std::max(1.0 - 1.5 * p, 0.0);
    } else if (from_co && !to_co) {
      k = std::min(1.5 * p, 1.0);
    } else if (from_co && to_co) {
      k = 0.0;
    }
    c.opacity = static_cast<float>(u.scene.camera_opacity * k * t_any);
    c.set_grade(u.camera_grade);
    if (cam.background_blur.mode == project::BackgroundBlurMode::Remove) {
      c.preserve_source_alpha = 1.0F;
      c.rounding_px = 0.0F;
      c.shadow = 0.0F;
      c.shadow_opacity = 0.0F;
    }
    if (frame_number != 0 && b != 0.0 && !instant_camera) motion_blur(now.rect, before.rect, 1.0, 0.0, b).apply(c);
    u.camera = c;
  }
  if (camera_possible && (u.scene.from_mode == SceneMode::CameraOnly || u.scene.to_mode == SceneMode::CameraOnly)) {
    const double ppx = camera_only_padding * std::min(W, H) / 100.0;
    const double l = u.scene.camera_only_scale;
    const double rw = (W - 2 * ppx) * l;
    const double rh = (H - 2 * ppx) * l;
    const Box r = snap({(W - rw) / 2, (H - rh) / 2, (W + rw) / 2, (H + rh) / 2}, out);
    CompositeVideoFrameUniforms c;
    set_bounds(c, r, out);
    c.frame_size[0] = static_cast<float>(cam_w);
    c.frame_size[1] = static_cast<float>(cam_h);
    const double ra = r.width() / r.height();
    Box crop{0, 0, cam_w, cam_h};
    if (cam_w / cam_h > ra) {
      const double cw = cam_h * ra;
      crop = {(cam_w - cw) / 2, 0, (cam_w + cw) / 2, cam_h};
    } else {
      const double ch = cam_w / ra;
      crop = {0, (cam_h - ch) / 2, cam_w, (cam_h + ch) / 2};
    }
    inset_crop(c, crop, cam_w, cam_h);
    const double co = camera_only_amount(u.scene);
    const double amount =
        exactly_one_camera_only(u.scene) ? b * std::fabs(co - camera_only_amount(prev_scene)) * 0.1 : 0.0;
    if (amount > static_cast<double>(kTiny)) {
      set4(c.motion_blur_params, 2.0, 1.0, std::min(amount, 0.08), 0.0);
    }
    c.opacity = static_cast<float>(co * t_any);
    if (ppx > 0.0) {
      c.rounding_px = static_cast<float>(std::min(r.width(), r.height()) * eff.background.rounding / 100.0 * 0.5);
      c.shadow = static_cast<float>(eff.background.shadow * c.opacity);
      c.shadow_opacity = static_cast<float>((adv ? adv->opacity : 18.0F) * c.opacity);
      c.shadow_size = adv ? adv->size : 50.0F;
      c.shadow_blur = adv ? adv->blur : 50.0F;
    }
    c.rounding_type = cam.rounding_type == project::CornerStyle::Squircle ? 1.0F : 0.0F;
    c.mirror_x = cam.mirror ? 1.0F : 0.0F;
    c.set_grade(u.camera_grade);
    u.camera_only = c;
  }

  // 16. Masks and texts.
  if (eff.timeline) {
    u.masks = prepare_mask_segments(out.width, out.height, eff.timeline->mask_segments, t);
    u.texts = prepare_texts(out.width, out.height, eff.timeline->text_segments, base.hidden_text_segments, t);
  }
  return u;
}

CursorAtTime direct_cursor_lookup(const CursorEvents& events, std::optional<project::CursorSpring> smoothing,
                                  std::optional<ClickSpringConfig> click_spring) {
  CursorSmoothing s;
  if (smoothing) s = {true, smoothing->tension, smoothing->mass, smoothing->friction};
  return [&events, s, click_spring](float t) { return interpolate_cursor(events, s, click_spring, t); };
}

ProjectUniforms new_with_precomputed_cursor(const ProjectFrameContext& context, std::uint32_t frame_number,
                                            std::uint32_t fps, SizeU32 resolution_base, double duration,
                                            const CursorEvents& events, const SegmentFrames& frames,
                                            const ZoomTransformTimeline& zoom,
                                            const std::shared_ptr<const PrecomputedCursorTimeline>& shared_timeline,
                                            CursorTimelineCache& cache) {
  const project::ProjectConfiguration& base = context.project();
  const double t = frame_number / static_cast<double>(std::max(fps, 1U));
  const project::CursorConfiguration& settings = project::cursor_at(base, t);
  const auto click_of = [](const project::CursorConfiguration& c) {
    return c.click_spring.value_or(kDefaultClickSpring);
  };
  CursorAtTime lookup;
  std::shared_ptr<const PrecomputedCursorTimeline> own;
  if (settings.raw) {
    lookup = [&events](float s) { return interpolate_cursor(events, CursorSmoothing{}, std::nullopt, s); };
  } else {
    const project::CursorConfiguration& p = base.cursor;
    const bool differs = settings.tension != p.tension || settings.mass != p.mass || settings.friction != p.friction ||
                         click_of(settings) != click_of(p) || p.raw;
    if (differs) own = cached_precomputed_timeline(cache, events, settings.spring(), click_of(settings));
    const PrecomputedCursorTimeline* timeline = own ? own.get() : shared_timeline.get();
    lookup = [timeline](float s) -> std::optional<InterpolatedCursorPosition> {
      if (timeline == nullptr) return std::nullopt;
      return timeline->at(s);
    };
  }
  return build_project_uniforms(context, frame_number, fps, resolution_base, duration, events.clicks, frames, zoom,
                                lookup);
}

}  // namespace rix::rendering
