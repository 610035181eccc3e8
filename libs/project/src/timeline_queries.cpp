#include "rix/project/timeline_queries.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "clip_bounds.h"
#include "rix/project/total_order.h"

namespace rix::project {
namespace {

constexpr double kMinTransition = 0.05;
constexpr double kCursorFade = 0.3;
constexpr double kRangeEpsilon = 1e-9;

// The clamped transition of `entry`, the entry in front of clip `index` (> 0).
std::optional<EffectiveTransition> in_effect(std::span<const TimelineSegment> clips, std::size_t index,
                                             const ClipTransition& entry) {
  const double requested = entry.duration;
  if (!std::isfinite(requested) || !(requested > 0.0)) return std::nullopt;
  const double half = 0.5 * std::fmin(clip_duration(clips[index - 1]), clip_duration(clips[index]));
  if (!std::isfinite(half) || half < kMinTransition) return std::nullopt;
  return EffectiveTransition{std::clamp(requested, kMinTransition, half), entry.segment_index, entry.type};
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
  if (index == 0 || index >= clips.size()) return std::nullopt;
  // Of several entries for the boundary the last in the list counts, wherever
  // they stand, as when the list is read from a file.
  const auto& transitions = timeline.transitions;
  const auto entry = std::find_if(transitions.rbegin(), transitions.rend(),
                                  [index](const ClipTransition& t) { return t.segment_index == index; });
  if (entry == transitions.rend()) return std::nullopt;
  return in_effect(clips, index, *entry);
}

std::vector<std::optional<EffectiveTransition>> effective_transitions(const TimelineConfiguration& timeline) {
  const auto& clips = timeline.segments;
  std::vector<const ClipTransition*> entries(clips.size(), nullptr);
  for (const auto& t : timeline.transitions) {
    if (t.segment_index < clips.size()) entries[t.segment_index] = &t;  // a later entry replaces an earlier one
  }
  std::vector<std::optional<EffectiveTransition>> out(clips.size());
  for (std::size_t i = 1; i < clips.size(); ++i) {
    if (entries[i] != nullptr) out[i] = in_effect(clips, i, *entries[i]);
  }
  return out;
}

double transition_length(const std::optional<EffectiveTransition>& t) { return t ? t->duration : 0.0; }

double effective_transition_duration(const TimelineConfiguration& timeline, std::size_t index) {
  return transition_length(effective_transition(timeline, index));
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

std::vector<double> clip_bounds(std::span<const TimelineSegment> clips,
                                std::span<const std::optional<EffectiveTransition>> in_front) {
  std::vector<double> bounds;
  bounds.reserve(clips.size() + 1);
  double running = 0.0;
  for (std::size_t i = 0; i < clips.size(); ++i) {
    const double start = running - transition_length(in_front[i]);
    bounds.push_back(start);
    running = start + clip_duration(clips[i]);
  }
  bounds.push_back(running);
  return bounds;
}

std::vector<double> clip_timeline_starts(const TimelineConfiguration& timeline) {
  auto starts = clip_bounds(timeline.segments, effective_transitions(timeline));
  starts.pop_back();
  return starts;
}

double duration(const TimelineConfiguration& timeline) {
  double total = 0.0;
  for (const auto& clip : timeline.segments) total += clip_duration(clip);
  if (!timeline.transitions.empty()) {
    const auto in_front = effective_transitions(timeline);
    for (std::size_t i = 1; i < in_front.size(); ++i) total -= transition_length(in_front[i]);
  }
  for (const auto& w : hold_windows(timeline)) total += w.end - w.start;
  return total;
}

double cursor_visibility_at(const TimelineConfiguration& timeline, double output_time) {
  const auto& clips = timeline.segments;
  const auto hides = [](const TimelineSegment& c) { return c.hide_cursor.value_or(false); };
  if (std::none_of(clips.begin(), clips.end(), hides)) return 1.0;

  const auto starts = clip_bounds(clips, effective_transitions(timeline));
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
  const auto range =
      std::find_if(hidden.begin(), hidden.end(), [t](const HoldWindow& r) { return r.start <= t && t < r.end; });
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
