#include "rix/rendering/zoom_spring.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "rix/project/timeline_queries.h"
#include "rix/project/total_order.h"

namespace rix::rendering {

namespace {

bool same_crop(const std::optional<NormalizedCrop>& a, const std::optional<NormalizedCrop>& b) { return a == b; }

std::uint64_t steps_until(double seconds) {
  const double n = std::ceil(std::max(seconds, 0.0) * 1000.0 / ZoomTransformTimeline::kStepMs) + 2.0;
  if (!(n < 1.8e19)) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(n);
}

std::vector<TimeMapEntry> build_time_map(const project::TimelineConfiguration& tl) {
  std::vector<TimeMapEntry> entries;
  const auto transitions = project::effective_transitions(tl);
  const bool any_transition = !tl.transitions.empty();
  double cursor = 0.0;
  for (std::size_t i = 0; i < tl.segments.size(); ++i) {
    if (any_transition && i < transitions.size() && transitions[i]) cursor -= transitions[i]->duration;
    const project::TimelineSegment& clip = tl.segments[i];
    const double length = (clip.end - clip.start) / clip.timescale;
    if (!std::isfinite(length) || length <= 0.0) continue;
    entries.push_back({cursor, cursor + length, clip.start, clip.timescale, clip.recording_segment});
    cursor += length;
  }
  const std::vector<project::HoldWindow> holds = project::hold_windows(tl);
  if (holds.empty()) return entries;
  std::vector<TimeMapEntry> out;
  double offset = 0.0;
  std::size_t h = 0;
  for (const TimeMapEntry& e : entries) {
    double pos = offset + e.timeline_start;
    double remaining = e.timeline_end - e.timeline_start;
    double source = e.source_start;
    while (h < holds.size() && holds[h].start < pos + remaining) {
      const project::HoldWindow& hold = holds[h];
      if (hold.start > pos) {
        out.push_back({pos, hold.start, source, e.timescale, e.recording_segment});
        source += e.timescale * (hold.start - pos);
        remaining -= hold.start - pos;
        pos = hold.start;
      }
      const double len = hold.end - hold.start;
      out.push_back({pos, pos + len, source, 0.0, e.recording_segment});
      offset += len;
      pos += len;
      ++h;
    }
    if (remaining > 0.0) out.push_back({pos, pos + remaining, source, e.timescale, e.recording_segment});
  }
  return out;
}

bool finite_move(const project::CursorMoveEvent& m) {
  return std::isfinite(m.x) && std::isfinite(m.y) && std::isfinite(m.time_ms);
}

}  // namespace

std::optional<NormalizedCrop> normalize_crop(const std::optional<project::Crop>& crop, std::uint32_t w,
                                             std::uint32_t h) {
  if (!crop || w == 0 || h == 0 || crop->size.x == 0 || crop->size.y == 0) return std::nullopt;
  const bool whole = crop->position.x == 0 && crop->position.y == 0 && crop->size.x >= w && crop->size.y >= h;
  if (whole) return std::nullopt;
  return NormalizedCrop{static_cast<double>(crop->position.x) / w, static_cast<double>(crop->position.y) / h,
                        static_cast<double>(crop->size.x) / w, static_cast<double>(crop->size.y) / h};
}

std::vector<FocusBox> focus_boxes(const project::CursorEvents& events, const std::optional<NormalizedCrop>& crop,
                                  double a, double b, double amount) {
  const auto place = [&](const project::CursorMoveEvent& m) {
    if (!crop) return std::pair{m.x, m.y};
    return std::pair{(m.x - crop->x) / crop->width, (m.y - crop->y) / crop->height};
  };
  const double z = std::max(amount, 1.0);
  const double limit_x = 0.5 / z;
  const double limit_y = 0.7 / z;
  std::vector<FocusBox> boxes;
  std::optional<FocusBox> box;
  for (const auto& m : events.moves) {
    if (!finite_move(m) || m.time_ms < a * 1000.0 || m.time_ms > b * 1000.0) continue;
    const auto [x, y] = place(m);
    if (!box) {
      box = FocusBox{x, x, y, y, m.time_ms, m.time_ms};
      continue;
    }
    FocusBox wider = *box;
    wider.min_x = std::min(wider.min_x, x);
    wider.max_x = std::max(wider.max_x, x);
    wider.min_y = std::min(wider.min_y, y);
    wider.max_y = std::max(wider.max_y, y);
    if (wider.max_x - wider.min_x <= limit_x && wider.max_y - wider.min_y <= limit_y) {
      wider.end_ms = m.time_ms;
      box = wider;
    } else {
      boxes.push_back(*box);
      box = FocusBox{x, x, y, y, m.time_ms, m.time_ms};
    }
  }
  if (box) {
    boxes.push_back(*box);
    return boxes;
  }
  const project::CursorMoveEvent* pick = nullptr;
  for (auto it = events.moves.rbegin(); it != events.moves.rend() && pick == nullptr; ++it) {
    if (finite_move(*it) && it->time_ms <= a * 1000.0) pick = &*it;
  }
  for (auto it = events.moves.begin(); it != events.moves.end() && pick == nullptr; ++it) {
    if (finite_move(*it) && it->time_ms >= a * 1000.0) pick = &*it;
  }
  if (pick != nullptr) {
    const auto [x, y] = place(*pick);
    boxes.push_back({x, x, y, y, pick->time_ms, pick->time_ms});
  }
  return boxes;
}

ZoomTransformTimeline ZoomTransformTimeline::for_project(const project::ProjectConfiguration& project,
                                                         const project::CursorEvents& cursor, std::uint32_t w,
                                                         std::uint32_t h,
                                                         std::optional<std::uint32_t> recording_segment,
                                                         double duration, bool prefer_first) {
  const auto crop = normalize_crop(project.background.crop, w, h);
  std::vector<StyleCropRange> style_crops;
  std::vector<project::ZoomSegment> zooms;
  if (project.timeline) {
    zooms = project.timeline->zoom_segments;
    const bool any_auto = std::any_of(zooms.begin(), zooms.end(),
                                      [](const auto& z) { return std::holds_alternative<project::ZoomAuto>(z.mode); });
    if (any_auto) {
      std::vector<std::pair<std::size_t, const project::StyleSegment*>> styles;
      const auto& list = project.timeline->style_segments;
      for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& s = list[i];
        if (s.overrides.background && s.enabled && std::isfinite(s.start) && std::isfinite(s.end) && 0.0 <= s.start &&
            s.start < s.end) {
          styles.emplace_back(i, &s);
        }
      }
      std::sort(styles.begin(), styles.end(), [](const auto& x, const auto& y) {
        if (x.second->track != y.second->track) return x.second->track < y.second->track;
        if (x.second->start != y.second->start) return x.second->start < y.second->start;
        return x.first < y.first;
      });
      for (const auto& [i, s] : styles) {
        style_crops.push_back({normalize_crop(s->overrides.background->crop, w, h), s->start, s->end});
      }
    }
  }
  return ZoomTransformTimeline(std::move(zooms), project.timeline, cursor, project.screen_movement_spring, duration,
                               crop, std::move(style_crops), recording_segment, prefer_first);
}

ZoomTransformTimeline::ZoomTransformTimeline(std::vector<project::ZoomSegment> segments,
                                             const std::optional<project::TimelineConfiguration>& timeline,
                                             const project::CursorEvents& cursor,
                                             const project::ScreenMovementSpring& spring, double duration,
                                             const std::optional<NormalizedCrop>& crop,
                                             std::vector<StyleCropRange> style_crops,
                                             std::optional<std::uint32_t> recording_segment, bool prefer_first)
    : segments_(std::move(segments)), recording_segment_(recording_segment), prefer_first_(prefer_first) {
  std::stable_sort(segments_.begin(), segments_.end(), [](const auto& a, const auto& b) {
    if (project::total_order_key(a.start) != project::total_order_key(b.start)) {
      return project::total_order_less(a.start, b.start);
    }
    return project::total_order_less(a.end, b.end);
  });
  if (timeline) time_map_ = build_time_map(*timeline);
  for (const auto& seg : segments_) {
    FocusTrack track;
    if (std::holds_alternative<project::ZoomManual>(seg.mode)) {
      tracks_.push_back(std::move(track));
      continue;
    }
    double a = seg.start;
    double b = seg.end;
    if (!time_map_.empty()) {
      a = recording_time(seg.start);
      b = recording_time(seg.end);
    }
    if (!(b >= a)) b = a;
    track.variants.emplace_back(crop, focus_boxes(cursor, crop, a, b, seg.amount));
    const bool other_crop = std::any_of(style_crops.begin(), style_crops.end(), [&](const StyleCropRange& r) {
      return r.start <= seg.end && r.end > seg.start && !same_crop(r.crop, crop);
    });
    if (!other_crop) {
      track.kind = FocusTrack::Kind::Single;
    } else {
      track.kind = FocusTrack::Kind::Cropped;
      for (const StyleCropRange& r : style_crops) {
        if (!(r.start <= seg.end && r.end > seg.start)) continue;
        std::size_t v = 0;
        while (v < track.variants.size() && !same_crop(track.variants[v].first, r.crop)) ++v;
        if (v == track.variants.size())
          track.variants.emplace_back(r.crop, focus_boxes(cursor, r.crop, a, b, seg.amount));
        track.ranges.push_back({r.start, r.end, v});
      }
    }
    tracks_.push_back(std::move(track));
  }
  total_ = std::isfinite(duration) ? steps_until(duration) : 2;
  if (segments_.empty()) return;
  for (SpringMassDamperSimulation* s : {&focus_spring_, &zoom_spring_}) {
    s->tension = spring.stiffness;
    s->mass = spring.mass;
    s->friction = spring.damping;
  }
  const Target first = target_at(0.0, 0.5F, 0.5F);
  focus_spring_.position[0] = focus_spring_.target[0] = first.focus_x;
  focus_spring_.position[1] = focus_spring_.target[1] = first.focus_y;
  zoom_spring_.position[0] = zoom_spring_.target[0] = first.zoom;
  zoom_spring_.position[1] = zoom_spring_.target[1] = first.engagement;
  last_focus_[0] = first.focus_x;
  last_focus_[1] = first.focus_y;
  samples_.push_back({std::max(first.zoom, 1.0F), std::clamp(first.focus_x, 0.0F, 1.0F),
                      std::clamp(first.focus_y, 0.0F, 1.0F), std::clamp(first.engagement, 0.0F, 1.0F), first.instant});
  computing_ = samples_.size() < total_;
}

double ZoomTransformTimeline::recording_time(double t) const {
  if (time_map_.empty()) return t;
  if (t <= time_map_.front().timeline_start) return time_map_.front().source_start;
  const auto contains = [&](const TimeMapEntry& e) { return e.timeline_start <= t && t < e.timeline_end; };
  const auto map = [&](const TimeMapEntry& e) { return e.source_start + (t - e.timeline_start) * e.timescale; };
  if (recording_segment_) {
    if (prefer_first_) {
      for (const auto& e : time_map_) {
        if (e.recording_segment == *recording_segment_ && contains(e)) return map(e);
      }
    } else {
      for (auto it = time_map_.rbegin(); it != time_map_.rend(); ++it) {
        if (it->recording_segment == *recording_segment_ && contains(*it)) return map(*it);
      }
    }
  }
  for (auto it = time_map_.rbegin(); it != time_map_.rend(); ++it) {
    if (contains(*it)) return map(*it);
  }
  const TimeMapEntry& last = time_map_.back();
  return last.source_start + (last.timeline_end - last.timeline_start) * last.timescale;
}

ZoomTransformTimeline::Target ZoomTransformTimeline::target_at(double t, float px, float py) const {
  Target out;
  for (const auto& s : segments_) {
    if (s.instant_animation && s.start - 0.1 <= t && t <= s.end + 0.1) {
      out.instant = true;
      break;
    }
  }
  std::size_t active = segments_.size();
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    if (segments_[i].start < t && t <= segments_[i].end) {
      active = i;
      break;
    }
  }
  if (active == segments_.size()) {
    out.focus_x = px;
    out.focus_y = py;
    return out;
  }
  const project::ZoomSegment& seg = segments_[active];
  out.zoom = std::isfinite(seg.amount) ? static_cast<float>(std::max(seg.amount, 1.0)) : 1.0F;
  out.engagement = 1.0F;
  out.in_segment = true;
  double fx = 0.5;
  double fy = 0.5;
  if (const auto* manual = std::get_if<project::ZoomManual>(&seg.mode)) {
    fx = std::clamp(static_cast<double>(manual->x), 0.0, 1.0);
    fy = std::clamp(static_cast<double>(manual->y), 0.0, 1.0);
  } else {
    const double m = recording_time(t);
    const FocusTrack& track = tracks_[active];
    std::size_t variant = 0;
    for (auto it = track.ranges.rbegin(); it != track.ranges.rend(); ++it) {
      if (it->start <= t && t < it->end) {
        variant = it->variant;
        break;
      }
    }
    const std::vector<FocusBox>& boxes = track.variants[variant].second;
    if (!boxes.empty()) {
      const FocusBox* box = &boxes.front();
      for (const FocusBox& b : boxes) {
        if (b.start_ms <= m * 1000.0) box = &b;
      }
      fx = (box->min_x + box->max_x) / 2.0;
      fy = (box->min_y + box->max_y) / 2.0;
    }
    fx = std::clamp(fx, 0.0, 1.0);
    fy = std::clamp(fy, 0.0, 1.0);
    if (const double r = seg.edge_snap_ratio; r > 0.0) {
      const double w = 1.0 - r + 0.0001;
      if (r >= w) {
        fx = fy = 0.5;
      } else {
        fx = std::clamp((fx - r) / (w - r), 0.0, 1.0);
        fy = std::clamp((fy - r) / (w - r), 0.0, 1.0);
      }
    }
  }
  out.focus_x = static_cast<float>(fx);
  out.focus_y = static_cast<float>(fy);
  return out;
}

void ZoomTransformTimeline::precompute_next_sample() {
  if (!computing_) return;
  const double t = static_cast<double>(samples_.size()) * kStepMs / 1000.0;
  const Target target = target_at(t, last_focus_[0], last_focus_[1]);
  if (target.in_segment) {
    last_focus_[0] = target.focus_x;
    last_focus_[1] = target.focus_y;
  }
  focus_spring_.target[0] = target.focus_x;
  focus_spring_.target[1] = target.focus_y;
  zoom_spring_.target[0] = target.zoom;
  zoom_spring_.target[1] = target.engagement;
  const auto settle = [](SpringMassDamperSimulation& s) {
    s.position[0] = s.target[0];
    s.position[1] = s.target[1];
    s.velocity[0] = s.velocity[1] = 0.0F;
  };
  if (target.instant) {
    settle(focus_spring_);
    settle(zoom_spring_);
  } else {
    if (zoom_spring_.position[0] <= 1.0005F) settle(focus_spring_);
    focus_spring_.run(static_cast<float>(kStepMs));
    zoom_spring_.run(static_cast<float>(kStepMs));
  }
  if (zoom_spring_.position[0] < 1.0F) {
    zoom_spring_.position[0] = 1.0F;
    zoom_spring_.velocity[0] = 0.0F;
  }
  samples_.push_back({zoom_spring_.position[0], std::clamp(focus_spring_.position[0], 0.0F, 1.0F),
                      std::clamp(focus_spring_.position[1], 0.0F, 1.0F),
                      std::clamp(zoom_spring_.position[1], 0.0F, 1.0F), target.instant});
  if (samples_.size() >= total_) computing_ = false;
}

void ZoomTransformTimeline::ensure_precomputed_until(float time) {
  if (!computing_) return;
  const std::uint64_t needed = std::min(steps_until(static_cast<double>(time)), total_);
  while (computing_ && samples_.size() < needed) precompute_next_sample();
}

ZoomTransform ZoomTransformTimeline::sample(float time) const {
  if (samples_.empty()) return {};
  const double f = std::max(static_cast<double>(time), 0.0) * 1000.0 / kStepMs;
  const std::size_t n = samples_.size();
  const std::size_t i0 = f >= static_cast<double>(n - 1) ? n - 1 : static_cast<std::size_t>(f);
  const std::size_t i1 = std::min(i0 + 1, n - 1);
  const auto u = static_cast<float>(std::clamp(f - static_cast<double>(i0), 0.0, 1.0));
  const ZoomSample& a = samples_[i0];
  const ZoomSample& b = samples_[i1];
  const auto mix = [u](float x, float y) { return x + (y - x) * u; };
  float zoom = mix(a.zoom, b.zoom);
  float cx = mix(a.center_x, b.center_x);
  float cy = mix(a.center_y, b.center_y);
  const float e = std::clamp(mix(a.engagement, b.engagement), 0.0F, 1.0F);
  cx = std::isfinite(cx) ? std::clamp(cx, 0.0F, 1.0F) : 0.5F;
  cy = std::isfinite(cy) ? std::clamp(cy, 0.0F, 1.0F) : 0.5F;
  zoom = std::isfinite(zoom) ? std::max(zoom, 1.0F) : 1.0F;
  const double z = zoom;
  ZoomTransform out;
  out.top_left_x = cx * (1.0 - z);
  out.top_left_y = cy * (1.0 - z);
  out.bottom_right_x = out.top_left_x + z;
  out.bottom_right_y = out.top_left_y + z;
  out.engagement = e;
  return out;
}

bool ZoomTransformTimeline::any_instant_between(double t0, double t1) const {
  if (samples_.empty()) return false;
  const double lo = std::min(t0, t1);
  const double hi = std::max(t0, t1);
  const std::size_t last = samples_.size() - 1;
  const auto index = [&](double v) {
    const double i = std::max(v, 0.0);
    return i >= static_cast<double>(last) ? last : static_cast<std::size_t>(i);
  };
  const std::size_t a = index(std::floor(lo * 125.0));
  const std::size_t b = index(std::ceil(hi * 125.0));
  for (std::size_t i = a; i <= b; ++i) {
    if (samples_[i].instant) return true;
  }
  return false;
}

}  // namespace rix::rendering
