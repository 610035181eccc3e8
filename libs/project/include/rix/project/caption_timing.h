#pragma once
// Keeps a project's two copies of its captions in step: the caption data
// (transcribed segments and words on the source axis, the recording segments
// strung together) and the timeline's caption track (output time, carrying the
// user's per-caption style overrides). Nothing here fails.

#include <span>
#include <string_view>
#include <vector>

#include "rix/project/captions.h"
#include "rix/project/configuration.h"
#include "rix/project/timeline.h"

namespace rix::project {

// The id of the caption a track segment came from: the part before the first
// "::edl", or the whole id. A view into the argument.
std::string_view source_caption_id(std::string_view id);

// Each word's end capped at its start + 2.5 s; a caption with words ends no
// later than its last word.
CaptionSegment normalize_caption(CaptionSegment caption);

// Maps source-timed captions through the clips (speeds, transitions, hold
// windows) into track segments sorted by start. A caption cut by the clips
// into several pieces gives them the ids "<id>::edl<n>", n counted from 0 in
// clip order. The overrides of the timeline's current caption track carry
// over per source caption (the first track segment of each caption supplies
// them). Without segment durations or clips, each caption becomes one track
// segment unmapped. `segment_durations` are the lengths in seconds of the
// recording segments, in order.
std::vector<CaptionTrackSegment> derive_caption_track_segments(std::span<const CaptionSegment> captions,
                                                               const TimelineConfiguration& timeline,
                                                               std::span<const double> segment_durations);

// Converts captions that older projects kept in output time to source time
// (once: `source_timed` turns true) and rebuilds the timeline's caption track
// from the caption data. Changes nothing without caption data, segment
// durations, a timeline or clips.
void synchronize_captions(std::optional<CaptionsData>& captions, std::optional<TimelineConfiguration>& timeline,
                          std::span<const double> segment_durations);
void synchronize_captions(ProjectConfiguration& project, std::span<const double> segment_durations);

}  // namespace rix::project
