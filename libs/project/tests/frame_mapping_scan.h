#pragma once
// What an output time shows, found the straightforward way: every query walks
// the clips from the first, looking each boundary's transition up by bisection
// in the sorted list. The indexed lookup must give exactly these answers; the
// benchmark measures the two side by side. The transitions must be as reading
// a file leaves them: ascending, one per boundary. (Calls within are
// qualified: the library has functions of the same names.)

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <optional>
#include <span>
#include <variant>

#include "rix/project/timeline.h"
#include "rix/project/timeline_queries.h"

namespace frame_mapping_scan {

inline std::optional<rix::project::EffectiveTransition> effective_transition(
    const rix::project::TimelineConfiguration& timeline, std::size_t index) {
  using rix::project::ClipTransition;
  const auto& clips = timeline.segments;
  const auto& transitions = timeline.transitions;
  if (index == 0 || index >= clips.size() || transitions.empty()) return std::nullopt;
  const auto after = std::upper_bound(transitions.begin(), transitions.end(), index,
                                      [](std::size_t i, const ClipTransition& t) { return i < t.segment_index; });
  if (after == transitions.begin()) return std::nullopt;
  const auto& entry = *std::prev(after);
  if (entry.segment_index != index) return std::nullopt;
  const double requested = entry.duration;
  if (!std::isfinite(requested) || !(requested > 0.0)) return std::nullopt;
  const double half =
      0.5 * std::fmin(rix::project::clip_duration(clips[index - 1]), rix::project::clip_duration(clips[index]));
  if (!std::isfinite(half) || half < 0.05) return std::nullopt;
  return rix::project::EffectiveTransition{std::clamp(requested, 0.05, half), entry.segment_index, entry.type};
}

inline double effective_transition_duration(const rix::project::TimelineConfiguration& timeline, std::size_t index) {
  const auto t = frame_mapping_scan::effective_transition(timeline, index);
  return t ? t->duration : 0.0;
}

inline rix::project::FrameMapping segment_mapping(const rix::project::TimelineSegment& clip, std::size_t index,
                                                  double shown_until, double local) {
  return {rix::project::FrameMapping::Segment{shown_until, &clip, clip.start + local * clip.timescale, index}};
}

inline std::optional<rix::project::FrameMapping> mapping_without_transitions(
    const rix::project::TimelineConfiguration& timeline, double t) {
  double acc = 0.0;
  for (std::size_t i = 0; i < timeline.segments.size(); ++i) {
    const auto& clip = timeline.segments[i];
    const double acc_start = acc;
    const double dur = rix::project::clip_duration(clip);
    acc += dur;
    if (!(acc > t)) continue;
    const double local = t - acc_start;
    if (local > dur) return std::nullopt;
    return segment_mapping(clip, i, acc, local);
  }
  return std::nullopt;
}

inline std::optional<rix::project::FrameMapping> mapping_with_transitions(
    const rix::project::TimelineConfiguration& timeline, double t) {
  const auto& clips = timeline.segments;
  double sum = 0.0;  // timeline start of clip i
  for (std::size_t i = 0; i < clips.size(); ++i) {
    const auto& clip = clips[i];
    const double dur = rix::project::clip_duration(clip);
    const auto in_front = frame_mapping_scan::effective_transition(timeline, i);
    const double c = in_front ? in_front->duration : 0.0;
    const double diff = t - sum;
    if (in_front && sum <= t && t < sum + c) {
      const std::size_t p = i - 1;
      const auto& from = clips[p];
      const double from_dur = rix::project::clip_duration(from);
      const double local_p = from_dur - c + diff;
      if (local_p > from_dur || diff > dur) return std::nullopt;
      rix::project::FrameMapping::Transition tr;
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
      return rix::project::FrameMapping{tr};
    }
    const double d = frame_mapping_scan::effective_transition_duration(timeline, i + 1);
    if (sum + c <= t && t < sum + dur - d) {
      if (diff > dur) return std::nullopt;
      return segment_mapping(clip, i, sum + dur - d, diff);
    }
    sum = sum + dur - d;
  }
  return std::nullopt;
}

inline std::optional<rix::project::FrameMapping> timeline_mapping_at(
    const rix::project::TimelineConfiguration& timeline, double timeline_time) {
  if (timeline.transitions.empty()) return mapping_without_transitions(timeline, timeline_time);
  return mapping_with_transitions(timeline, timeline_time);
}

inline double to_output_capped(std::span<const rix::project::HoldWindow> windows, double value, double t) {
  double v = rix::project::timeline_to_output(windows, value);
  for (const auto& w : windows) {
    if (w.start > t) return std::fmin(v, w.start);
  }
  return v;
}

inline std::optional<rix::project::FrameMapping> get_frame_mapping(const rix::project::TimelineConfiguration& timeline,
                                                                   double output_time) {
  using rix::project::FrameMapping;
  const auto windows = rix::project::hold_windows(timeline);
  if (windows.empty()) return frame_mapping_scan::timeline_mapping_at(timeline, output_time);

  for (const auto& w : windows) {
    if (!(w.start <= output_time && output_time < w.end)) continue;
    const auto held =
        frame_mapping_scan::timeline_mapping_at(timeline, w.start - rix::project::hold_time_before(windows, w.start));
    if (!held) return std::nullopt;
    const auto clip = held->clip();
    return FrameMapping{FrameMapping::Hold{w.end, clip.segment, clip.source_time, clip.segment_index}};
  }

  auto m = frame_mapping_scan::timeline_mapping_at(timeline,
                                                   output_time - rix::project::hold_time_before(windows, output_time));
  if (!m) return std::nullopt;
  if (auto* s = std::get_if<FrameMapping::Segment>(&m->value)) {
    s->shown_until = to_output_capped(windows, s->shown_until, output_time);
  } else if (auto* tr = std::get_if<FrameMapping::Transition>(&m->value)) {
    tr->transition_end = to_output_capped(windows, tr->transition_end, output_time);
  }
  return m;
}

}  // namespace frame_mapping_scan
