#pragma once
// What each output time of one timeline shows, answered without walking the
// clips: rendering and playback ask for every frame, and a walk from the first
// clip would cost a long timeline more per frame than a short one.
//
// The index is built from a timeline once, after each edit: the clip starts
// and the transitions and hold windows in effect are worked out up front, and
// a query is a binary search over the clips and one over the hold windows (the
// output time at which the picture changes adds up the hold windows before t,
// a handful of title cards). Its answers are exactly those of
// get_frame_mapping() and timeline_mapping_at() for the timeline it was built
// from, to the bit.
//
// Timelines are plain records that callers edit in place, so nothing could
// tell an index cheaply that its timeline changed. The index therefore keeps
// its own copy of the clips and answers for the timeline as it was when built:
// editing or destroying the timeline afterwards can neither make its answers
// inconsistent nor leave its clip pointers dangling. A caller that edits the
// timeline builds a new index; copies of an index share one immutable state,
// so handing one to another thread is cheap and safe.

#include <memory>
#include <optional>
#include <span>

#include "rix/project/timeline.h"
#include "rix/project/timeline_queries.h"

namespace rix::project {

class TimelineIndex {
 public:
  // Linear in the clips and transitions, plus a sort of the hold windows.
  explicit TimelineIndex(const TimelineConfiguration& timeline);

  // get_frame_mapping() at output time t. The clip pointers refer into
  // clips() and live as long as any copy of this index.
  std::optional<FrameMapping> frame_mapping(double output_time) const;

  // timeline_mapping_at() at timeline time T.
  std::optional<FrameMapping> timeline_mapping(double timeline_time) const;

  // The copy of the timeline's clips that mappings refer to.
  std::span<const TimelineSegment> clips() const;

 private:
  struct State;
  std::shared_ptr<const State> state_;
};

}  // namespace rix::project
