#pragma once
// The keyboard track of a project (the timeline's `keyboard_segments`, in
// output time) built clip by clip from the key presses each recording segment
// kept, so that the captions follow cuts, clip speeds, transitions and the
// hold windows of full-screen text cards; and the two edits the editor makes
// to single keyboard segments (ripple delete, split).

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "rix/base/error.h"
#include "rix/project/keyboard.h"
#include "rix/project/keyboard_settings.h"
#include "rix/project/keyboard_track.h"
#include "rix/project/meta.h"
#include "rix/project/timeline.h"

namespace rix::project {

// The key presses of one recording segment and the event-clock time (seconds)
// of its source time 0: a press at event time u shows source frame u - offset.
struct SegmentKeyboardData {
  std::vector<KeyPressEvent> presses;
  double start_offset = 0.0;

  bool operator==(const SegmentKeyboardData&) const = default;
};

// The latest `start_time` among the segment's tracks (display, camera, mic,
// system audio) when every present track has one, else 0.
double segment_start_offset(const MultipleSegment& segment);

// The start offset of each recording segment, in order; empty for a recording
// that is not made of segments.
std::vector<double> recording_start_offsets(const RecordingMeta& meta);

// The key presses and start offset of every recording segment, in order; a
// segment without a keyboard file has no presses. Empty for a recording not
// made of segments. The first file that cannot be read ends the call with the
// reader's message.
Result<std::vector<SegmentKeyboardData>> recording_keyboard_data(const RecordingMeta& meta);

// The keyboard track of a timeline: for each usable clip, the presses of its
// recording segment that fall in it (plus the modifiers held when it begins,
// when it has presses of its own) mapped to output time and grouped; each
// caption cut at the clip's end, named "kb-edit-<clip index>-<group id>".
// Sorted by start.
std::vector<KeyboardTrackSegment> generate_timeline_keyboard_segments(std::span<const SegmentKeyboardData> data,
                                                                      const TimelineConfiguration& timeline,
                                                                      const KeyboardSettings& settings);

// The same for a recording, reading its keyboard files first; fails only
// when one exists and cannot be read.
Result<std::vector<KeyboardTrackSegment>> generate_project_keyboard_segments(const RecordingMeta& meta,
                                                                             const TimelineConfiguration& timeline,
                                                                             const KeyboardSettings& settings);

// Takes the output range [from, to) out of a segment, moving what follows it
// left by `shift` (usually to - from). Keys inside the range go with their
// characters. False means the caller removes the segment: the range covers
// it, nothing of it is left, or its text cannot be matched to its keys.
bool ripple_delete(KeyboardTrackSegment& segment, double from, double to, double shift);

// Cuts a segment in two at t, each half with the keys (and characters) on
// its side; both halves keep the id and overrides. None unless start < t <
// end, when the text cannot be matched to the keys, or when one side would
// have no key.
std::optional<std::pair<KeyboardTrackSegment, KeyboardTrackSegment>> split_at(const KeyboardTrackSegment& segment,
                                                                              double t);

}  // namespace rix::project
