// What an output time shows (get_frame_mapping, timeline_mapping_at and the
// TimelineIndex that answers them for every frame).
//
// The clip at a time is found by binary search in tables worked out once per
// timeline. Every number in them, and every number of a result, is computed
// with the same operations in the same order as a walk over the clips from the
// first would compute it, so that the answers are that walk's to the bit: a
// time exactly on a boundary lands on the same side, whatever the lengths.

#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

#include "clip_bounds.h"
#include "rix/project/timeline_index.h"
#include "rix/project/timeline_queries.h"

namespace rix::project {
namespace {

// Where each clip lies in timeline time.
struct ClipTable {
  // Without any transitions listed, a time belongs to the first clip that ends
  // after it (a negative time to the first clip); with a list, a clip holds
  // the times from its start to the end of its span (below).
  bool transitions = false;
  // Clip starts never decrease, so the first clip whose span ends after a time
  // is the only one that can hold it. Clips of negative or NaN length break
  // this; such a timeline is then searched on clip by clip from there.
  bool ascending = true;
  std::vector<std::optional<EffectiveTransition>> in_front;  // per clip
  std::vector<double> starts;                                // S(0)..S(n - 1), then the end of the last clip
  // reach[i]: the latest end of the spans of clips 0..i (a running maximum, so
  // ascending and searchable).
  std::vector<double> reach;
};

// The end of clip i's span, the times that map to it: with transitions listed,
// the transition into it and then its time alone; without, up to its end.
double span_end(const ClipTable& table, std::size_t i) {
  const double next = table.starts[i + 1];
  if (!table.transitions) return next;
  return std::fmax(table.starts[i] + transition_length(table.in_front[i]), next);
}

ClipTable clip_table(const TimelineConfiguration& timeline) {
  ClipTable table;
  table.transitions = !timeline.transitions.empty();
  table.in_front = effective_transitions(timeline);
  table.starts = clip_bounds(timeline.segments, table.in_front);
  const std::size_t n = timeline.segments.size();
  table.reach.reserve(n);
  double reach = -std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < n; ++i) {
    reach = std::fmax(reach, span_end(table, i));  // a NaN end never holds a time and is passed over
    table.reach.push_back(reach);
    if (i > 0 && !(table.starts[i] >= table.starts[i - 1])) table.ascending = false;
  }
  return table;
}

FrameMapping segment_mapping(const TimelineSegment& clip, std::size_t index, double shown_until, double local) {
  return FrameMapping{FrameMapping::Segment{shown_until, &clip, clip.start + local * clip.timescale, index}};
}

// What timeline time t shows of clip i, whose span holds t.
std::optional<FrameMapping> clip_at(const ClipTable& table, std::span<const TimelineSegment> clips, std::size_t i,
                                    double t) {
  const auto& clip = clips[i];
  const double dur = clip_duration(clip);
  const double start = table.starts[i];
  const double diff = t - start;
  const auto& in_front = table.in_front[i];
  if (in_front && t < start + in_front->duration) {
    const double c = in_front->duration;
    const std::size_t p = i - 1;
    const auto& from = clips[p];
    const double from_dur = clip_duration(from);
    const double local_p = from_dur - c + diff;
    if (local_p > from_dur || diff > dur) return std::nullopt;
    FrameMapping::Transition tr;
    tr.transition_type = in_front->transition_type;
    tr.progress = std::clamp(diff / c, 0.0, 1.0);
    tr.duration = c;
    tr.transition_end = start + c;
    tr.from_segment = &from;
    tr.from_source_time = from.start + from.timescale * local_p;
    tr.from_index = p;
    tr.to_segment = &clip;
    tr.to_source_time = clip.start + clip.timescale * diff;
    tr.to_index = i;
    return FrameMapping{tr};
  }
  if (diff > dur) return std::nullopt;
  return segment_mapping(clip, i, table.starts[i + 1], diff);
}

std::optional<FrameMapping> map_timeline(const ClipTable& table, std::span<const TimelineSegment> clips, double t) {
  // The first clip whose span ends after t (none for a NaN t).
  auto i = static_cast<std::size_t>(std::upper_bound(table.reach.begin(), table.reach.end(), t) - table.reach.begin());
  if (!table.transitions) return i < clips.size() ? clip_at(table, clips, i, t) : std::nullopt;
  for (; i < clips.size(); ++i) {
    if (table.starts[i] <= t && t < span_end(table, i)) return clip_at(table, clips, i, t);
    if (table.ascending) break;
  }
  return std::nullopt;
}

// The hold windows, ascending and disjoint, with what the search needs.
struct HoldTable {
  std::vector<HoldWindow> windows;
  std::vector<double> starts;       // of the windows
  std::vector<double> held_before;  // [k]: the length of windows 0..k-1, added up in order
};

HoldTable hold_table(const TimelineConfiguration& timeline) {
  HoldTable table;
  table.windows = hold_windows(timeline);
  table.starts.reserve(table.windows.size());
  table.held_before.reserve(table.windows.size() + 1);
  double held = 0.0;
  for (const auto& w : table.windows) {
    table.starts.push_back(w.start);
    table.held_before.push_back(held);
    held += w.end - w.start;
  }
  table.held_before.push_back(held);
  return table;
}

struct Layout {
  ClipTable clips;
  HoldTable holds;
};

Layout layout(const TimelineConfiguration& timeline) { return {clip_table(timeline), hold_table(timeline)}; }

std::optional<FrameMapping> map_output(const Layout& layout, std::span<const TimelineSegment> clips, double t) {
  const auto& holds = layout.holds;
  if (holds.windows.empty()) return map_timeline(layout.clips, clips, t);

  // The windows starting at or before t; all but the last lie wholly before t,
  // and t is inside the last or after it.
  const auto k =
      static_cast<std::size_t>(std::upper_bound(holds.starts.begin(), holds.starts.end(), t) - holds.starts.begin());
  if (k > 0 && t < holds.windows[k - 1].end) {
    const auto& w = holds.windows[k - 1];
    const auto held = map_timeline(layout.clips, clips, w.start - holds.held_before[k - 1]);
    if (!held) return std::nullopt;
    // A hold never shows a blend: of a transition, the incoming clip.
    const auto clip = held->clip();
    return FrameMapping{FrameMapping::Hold{w.end, clip.segment, clip.source_time, clip.segment_index}};
  }

  auto m = map_timeline(layout.clips, clips, t - holds.held_before[k]);
  if (!m) return std::nullopt;
  // The end of what t shows, moved past the windows before t and capped at the
  // next window: whatever a later window would add is beyond that cap.
  const auto to_output = [&](double end) {
    const double out = timeline_to_output(std::span(holds.windows).first(k), end);
    return k < holds.windows.size() ? std::fmin(out, holds.starts[k]) : out;
  };
  if (auto* s = std::get_if<FrameMapping::Segment>(&m->value)) {
    s->shown_until = to_output(s->shown_until);
  } else if (auto* tr = std::get_if<FrameMapping::Transition>(&m->value)) {
    tr->transition_end = to_output(tr->transition_end);
  }
  return m;
}

}  // namespace

struct TimelineIndex::State {
  std::vector<TimelineSegment> clips;
  Layout layout;
};

TimelineIndex::TimelineIndex(const TimelineConfiguration& timeline)
    : state_(std::make_shared<const State>(State{timeline.segments, layout(timeline)})) {}

std::optional<FrameMapping> TimelineIndex::frame_mapping(double output_time) const {
  return map_output(state_->layout, state_->clips, output_time);
}

std::optional<FrameMapping> TimelineIndex::timeline_mapping(double timeline_time) const {
  return map_timeline(state_->layout.clips, state_->clips, timeline_time);
}

std::span<const TimelineSegment> TimelineIndex::clips() const { return state_->clips; }

std::optional<FrameMapping> timeline_mapping_at(const TimelineConfiguration& timeline, double timeline_time) {
  return map_timeline(clip_table(timeline), timeline.segments, timeline_time);
}

std::optional<FrameMapping> get_frame_mapping(const TimelineConfiguration& timeline, double output_time) {
  return map_output(layout(timeline), timeline.segments, output_time);
}

}  // namespace rix::project
