#include "rix/project/timeline_queries.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "rix/project/total_order.h"

namespace rix::project {
namespace {

constexpr double kMinTransition = 0.05;
constexpr double kCursorFade = 0.3;
constexpr double kRangeEpsilon = 1e-9;

// The output time at which a mapping stops, moved past the hold windows and
// capped at the next window that starts after t.
double to_output_capped(std::span<const HoldWindow> windows, double value, double t) {
  double v = timeline_to_output(windows, value);
  for (const auto& w : windows) {
    if (w.start > t) return std::fmin(v, w.start);
  }
  return v;
}

FrameMapping segment_mapping(const TimelineSegment& clip, std::size_t index, double shown_until, double local) {
  return FrameMapping{FrameMapping::Segment{shown_until, &clip, clip.start + local * clip.timescale, index}};
}

std::optional<FrameMapping> mapping_without_transitions(const TimelineConfiguration& timeline, double t) {
  double acc = 0.0;
  for (std::size_t i = 0; i < timeline.segments.size(); ++i) {
    const auto& clip = timeline.segments[i];
    const double acc_start = acc;
    const double dur = clip_duration(clip);
    acc += dur;
    if (!(acc > t)) continue;
    const double local = t - acc_start;
    if (local > dur) return std::nullopt;
    return segment_mapping(clip, i, acc, local);
  }
  return std::nullopt;
}

std::optional<FrameMapping> mapping_with_transitions(const TimelineConfiguration& timeline, double t) {
  const auto& clips = timeline.segments;
  double sum = 0.0;  // timeline start of clip i
  for (std::size_t i = 0; i < clips.size(); ++i) {
    const auto& clip = clips[i];
    const double dur = clip_duration(clip);
    const auto in_front = effective_transition(timeline, i);
    const double c = in_front ? in_front->duration : 0.0;
    const double diff = t - sum;
    if (in_front && sum <= t && t < sum + c) {
      const std::size_t p = i - 1;
      const auto& from = clips[p];
      const double from_dur = clip_duration(from);
      const double local_p = from_dur - c + diff;
      if (local_p > from_dur || diff > dur) return std::nullopt;
      FrameMapping::Transition tr;
      tr.transition_type = in_front->transition_type;
      tr.progress = std::clamp(diff / c, 0.0, 1.0);
      tr.duration = c;
      tr.transition_end = sum + c;
      tr.from_segment = &from;
      tr.from_source_time = from.start + from.timescale * local_p;
      tr.from_index = p;
      tr.to_segment = &clip;
      tr.to_source_time = clip.start + clip.timescale * diff;
      tr.to_index = i;
      return FrameMapping{tr};
    }
    const double d = effective_transition_duration(timeline, i + 1);
    if (sum + c <= t && t < sum + dur - d) {
      if (diff > dur) return std::nullopt;
      return segment_mapping(clip, i, sum + dur - d, diff);
    }
    sum = sum + dur - d;
  }
  return std::nullopt;
}

// Starts S(0)..S(n): S(n) is the end of the last clip.
std::vector<double> starts_with_end(const TimelineConfiguration& timeline) {
  const auto& clips = timeline.segments;
  std::vector<double> starts;
  starts.reserve(clips.size() + 1);
  double running = 0.0;
  for (std::size_t i = 0; i < clips.size(); ++i) {
    const double start = running - effective_transition_duration(timeline, i);
    starts.push_back(start);
    running = start + clip_duration(clips[i]);
  }
  starts.push_back(running);
  return starts;
}

}  // namespace

FrameMapping::Clip FrameMapping::clip() const {
  if (const auto* s = std::get_if<Segment>(&value)) return {s->segment, s->source_time, s->segment_index};
  if (const auto* h = std::get_if<Hold>(&value)) return {h->segment, h->source_time, h->segment_index};
  const auto& tr = std::get<Transition>(value);
  return {tr.to_segment, tr.to_source_time, tr.to_index};
}

double clip_duration(const TimelineSegment& clip) { return (clip.end - clip.start) / clip.timescale; }

std::optional<EffectiveTransition> effective_transition(const TimelineConfiguration& timeline, std::size_t index) {
  const auto& clips = timeline.segments;
  const auto& transitions = timeline.transitions;
  if (index == 0 || index >= clips.size() || transitions.empty()) return std::nullopt;
  // Last entry with segment_index <= index; the list is ascending and unique.
  const auto after = std::upper_bound(transitions.begin(), transitions.end(), index,
                                      [](std::size_t i, const ClipTransition& t) { return i < t.segment_index; });
  if (after == transitions.begin()) return std::nullopt;
  const auto& entry = *std::prev(after);
  if (entry.segment_index != index) return std::nullopt;
  const double requested = entry.duration;
  if (!std::isfinite(requested) || !(requested > 0.0)) return std::nullopt;
  const double half = 0.5 * std::fmin(clip_duration(clips[index - 1]), clip_duration(clips[index]));
  if (!std::isfinite(half) || half < kMinTransition) return std::nullopt;
  return EffectiveTransition{std::clamp(requested, kMinTransition, half), entry.segment_index, entry.type};
}

double effective_transition_duration(const TimelineConfiguration& timeline, std::size_t index) {
  const auto t = effective_transition(timeline, index);
  return t ? t->duration : 0.0;
}

std::vector<HoldWindow> hold_windows(const TimelineConfiguration& timeline) {
  std::vector<HoldWindow> windows;
  for (const auto& text : timeline.text_segments) {
    if (text.is_fullscreen_card()) windows.push_back({text.start, text.end});
  }
  std::stable_sort(windows.begin(), windows.end(),
                   [](const HoldWindow& a, const HoldWindow& b) { return total_order_less(a.start, b.start); });
  std::vector<HoldWindow> merged;
  merged.reserve(windows.size());
  for (const auto& w : windows) {
    if (!merged.empty() && merged.back().end >= w.start) {
      merged.back().end = std::fmax(merged.back().end, w.end);
    } else {
      merged.push_back(w);
    }
  }
  return merged;
}

double hold_time_before(std::span<const HoldWindow> windows, double t) {
  double held = 0.0;
  for (const auto& w : windows) held += std::fmax(0.0, std::fmin(w.end, t) - w.start);
  return held;
}

double timeline_to_output(std::span<const HoldWindow> windows, double x) {
  for (const auto& w : windows) {
    if (x < w.start) break;
    x += w.end - w.start;
  }
  return x;
}

double timeline_to_output_end(std::span<const HoldWindow> windows, double x) {
  for (const auto& w : windows) {
    if (x <= w.start) break;
    x += w.end - w.start;
  }
  return x;
}

std::vector<double> clip_timeline_starts(const TimelineConfiguration& timeline) {
  auto starts = starts_with_end(timeline);
  starts.pop_back();
  return starts;
}

double duration(const TimelineConfiguration& timeline) {
  double total = 0.0;
  for (const auto& clip : timeline.segments) total += clip_duration(clip);
  if (!timeline.transitions.empty()) {
    for (std::size_t i = 1; i < timeline.segments.size(); ++i) total -= effective_transition_duration(timeline, i);
  }
  for (const auto& w : hold_windows(timeline)) total += w.end - w.start;
  return total;
}

std::optional<FrameMapping> timeline_mapping_at(const TimelineConfiguration& timeline, double timeline_time) {
  if (timeline.transitions.empty()) return mapping_without_transitions(timeline, timeline_time);
  return mapping_with_transitions(timeline, timeline_time);
}

std::optional<FrameMapping> get_frame_mapping(const TimelineConfiguration& timeline, double output_time) {
  const auto windows = hold_windows(timeline);
  if (windows.empty()) return timeline_mapping_at(timeline, output_time);

  for (const auto& w : windows) {
    if (!(w.start <= output_time && output_time < w.end)) continue;
    const auto held = timeline_mapping_at(timeline, w.start - hold_time_before(windows, w.start));
    if (!held) return std::nullopt;
    // A hold never shows a blend: of a transition, the incoming clip.
    const auto clip = held->clip();
    return FrameMapping{FrameMapping::Hold{w.end, clip.segment, clip.source_time, clip.segment_index}};
  }

  auto m = timeline_mapping_at(timeline, output_time - hold_time_before(windows, output_time));
  if (!m) return std::nullopt;
  if (auto* s = std::get_if<FrameMapping::Segment>(&m->value)) {
    s->shown_until = to_output_capped(windows, s->shown_until, output_time);
  } else if (auto* tr = std::get_if<FrameMapping::Transition>(&m->value)) {
    tr->transition_end = to_output_capped(windows, tr->transition_end, output_time);
  }
  return m;
}

double cursor_visibility_at(const TimelineConfiguration& timeline, double output_time) {
  const auto& clips = timeline.segments;
  const auto hides = [](const TimelineSegment& c) { return c.hide_cursor.value_or(false); };
  if (std::none_of(clips.begin(), clips.end(), hides)) return 1.0;

  const auto starts = starts_with_end(timeline);
  std::vector<HoldWindow> hidden;  // timeline-time ranges [start, end)
  for (std::size_t i = 0; i < clips.size(); ++i) {
    if (!hides(clips[i])) continue;
    if (!hidden.empty() && std::fabs(hidden.back().end - starts[i]) < kRangeEpsilon) {
      hidden.back().end = starts[i + 1];
    } else {
      hidden.push_back({starts[i], starts[i + 1]});
    }
  }
  const double last_end = starts.back() - kRangeEpsilon;
  const double t = output_time - hold_time_before(hold_windows(timeline), output_time);
  const auto range = std::find_if(hidden.begin(), hidden.end(),
                                  [t](const HoldWindow& r) { return r.start <= t && t < r.end; });
  if (range == hidden.end()) return 1.0;

  constexpr double inf = std::numeric_limits<double>::infinity();
  const double a = range->start <= kRangeEpsilon ? inf : t - range->start;
  const double b = range->end >= last_end ? inf : range->end - t;
  const double m = std::min(a, b);
  if (m >= kCursorFade) return 0.0;
  const double u = std::clamp(m / kCursorFade, 0.0, 1.0);
  return 1.0 - u * u * (3.0 - 2.0 * u);
}

}  // namespace rix::project
