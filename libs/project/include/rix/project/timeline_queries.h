#pragma once
// Read-only queries of a timeline at an output time: the transition in effect
// at a clip boundary, the hold windows behind full-screen text cards, the
// output length, what an output time shows (one clip, a transition between
// two, or a held frame) and the cursor's visibility. Rendering, playback,
// export and the keyboard and caption tracks all ask these, so one timeline
// and one time give every caller the same answer.
//
// Three time bases: source time (inside a recording segment's media), timeline
// time (clips one after another, overlapped by transitions, holds left out)
// and output time (timeline time plus the hold windows before it). Query times
// are output times. None of these fails or changes the timeline.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "rix/project/timeline.h"

namespace rix::project {

// The transition at a boundary, its requested length clamped to at least
// 0.05 s and at most half of the shorter neighbouring clip.
struct EffectiveTransition {
  double duration = 0.0;
  std::uint32_t segment_index = 0;
  ClipTransitionType transition_type = ClipTransitionType::CrossFade;

  bool operator==(const EffectiveTransition&) const = default;
};

// Output seconds [start, end) during which the picture stands still.
struct HoldWindow {
  double start = 0.0;
  double end = 0.0;

  bool operator==(const HoldWindow&) const = default;
};

// What an output time shows. The clip pointers refer into the timeline that
// was asked and live as long as its clip list is unchanged (of a
// TimelineIndex, into its own copy of the clips).
struct FrameMapping {
  // One clip alone.
  struct Segment {
    double shown_until = 0.0;  // output time at which this clip stops being shown alone
    const TimelineSegment* segment = nullptr;
    double source_time = 0.0;
    std::size_t segment_index = 0;
  };
  // Two clips joined by a transition.
  struct Transition {
    ClipTransitionType transition_type = ClipTransitionType::CrossFade;
    double progress = 0.0;  // 0 to 1
    double duration = 0.0;  // the effective duration
    double transition_end = 0.0;
    const TimelineSegment* from_segment = nullptr;
    double from_source_time = 0.0;
    std::size_t from_index = 0;
    const TimelineSegment* to_segment = nullptr;
    double to_source_time = 0.0;
    std::size_t to_index = 0;
  };
  // A frame held inside a hold window.
  struct Hold {
    double hold_end = 0.0;
    const TimelineSegment* segment = nullptr;
    double source_time = 0.0;
    std::size_t segment_index = 0;
  };

  std::variant<Segment, Transition, Hold> value;

  // The one clip a caller needing a single picture takes: the clip of a
  // Segment or Hold, the incoming clip of a Transition.
  struct Clip {
    const TimelineSegment* segment = nullptr;
    double source_time = 0.0;
    std::size_t segment_index = 0;
  };
  Clip clip() const;
};

// The output length of a clip: (end - start) / timescale.
double clip_duration(const TimelineSegment& clip);

// The transition in effect at the boundary in front of clip `index`. The
// list of transitions may be in any order; of several entries for one
// boundary the last in the list counts (what normalize_transitions keeps).
std::optional<EffectiveTransition> effective_transition(const TimelineConfiguration& timeline, std::size_t index);

// effective_transition() of every boundary in one pass: entry i is the
// transition in front of clip i (none in front of clip 0).
std::vector<std::optional<EffectiveTransition>> effective_transitions(const TimelineConfiguration& timeline);

// The duration of effective_transition(index), or 0 without one.
double effective_transition_duration(const TimelineConfiguration& timeline, std::size_t index);

// The windows behind enabled full-screen text segments of positive length,
// ascending; overlapping and touching windows merged.
std::vector<HoldWindow> hold_windows(const TimelineConfiguration& timeline);

// The hold time before output time t: the part of every window before t (the
// whole window when t is NaN).
double hold_time_before(std::span<const HoldWindow> windows, double t);

// Timeline time to output time: every window that starts at or before x
// pushes x by its length. The `_end` form does not count a window starting
// exactly at x (for the end of an interval).
double timeline_to_output(std::span<const HoldWindow> windows, double x);
double timeline_to_output_end(std::span<const HoldWindow> windows, double x);

// The timeline start S(i) of every clip: each clip begins where the previous
// one ends, pulled back by the effective transition in front of it.
std::vector<double> clip_timeline_starts(const TimelineConfiguration& timeline);

// The output length: clip lengths, minus the effective transitions, plus the
// hold windows.
double duration(const TimelineConfiguration& timeline);

// What timeline time T shows, holds left out (a Segment or a Transition).
// Each call works the whole timeline out anew: a caller asking for every frame
// holds a TimelineIndex (timeline_index.h) instead.
std::optional<FrameMapping> timeline_mapping_at(const TimelineConfiguration& timeline, double timeline_time);

// What output time t shows; absent past the end. Each call works the whole
// timeline out anew, like timeline_mapping_at.
std::optional<FrameMapping> get_frame_mapping(const TimelineConfiguration& timeline, double output_time);

// The cursor's visibility at output time t, from 0 (hidden) to 1: inside the
// clips that hide it the cursor fades out over 0.3 s from each edge, except an
// edge at the very start or end of the timeline.
double cursor_visibility_at(const TimelineConfiguration& timeline, double output_time);

// cursor_visibility_at() answered by a binary search: the ranges that hide
// the cursor are worked out once, so a renderer asking for every frame pays
// the same on a long timeline as on a short one.
class CursorVisibilityIndex {
 public:
  explicit CursorVisibilityIndex(const TimelineConfiguration& timeline);
  double at(double output_time) const;

 private:
  std::vector<HoldWindow> hidden_;  // timeline-time ranges [start, end), ascending
  std::vector<HoldWindow> holds_;
  double last_end_ = 0.0;
};

}  // namespace rix::project
