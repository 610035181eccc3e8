#pragma once
// Brings a keyboard track of the older form (segments named kb-1, kb-2...,
// timed on the recording's event clock) to the current per-clip form (named
// "kb-edit-...", in output time). An untouched old track is generated anew,
// keeping the overrides the user set on it; an edited one is cut along the
// clips and moved onto the output timeline with its texts and overrides.

#include <optional>
#include <span>
#include <vector>

#include "rix/project/configuration.h"
#include "rix/project/keyboard_settings.h"
#include "rix/project/keyboard_track.h"
#include "rix/project/keyboard_track_ops.h"
#include "rix/project/meta.h"
#include "rix/project/timeline.h"

namespace rix::project {

// Same length, and pair by pair equal ids and texts, starts and ends within
// 1e-6 s, equal key names with offsets within 0.001 ms. Overrides are not
// compared; a NaN makes a pair unequal.
bool keyboard_segments_match(std::span<const KeyboardTrackSegment> a, std::span<const KeyboardTrackSegment> b);

// Takes the range [from, to) out of every segment's times, moving what lies
// after it left by `shift`; segments inside the range are removed. Keys and
// texts are left as they are.
void ripple_delete_segment_times(std::vector<KeyboardTrackSegment>& segments, double from, double to, double shift);

// The migration over its inputs: `data` is the recording's keyboard data, or
// none when a keyboard file could not be read; `start_offsets` the start
// offset of each recording segment (empty for a recording not made of
// segments). Changes the timeline only while its keyboard track holds
// segments of the older form.
void synchronize_legacy_keyboard(const std::optional<std::vector<SegmentKeyboardData>>& data,
                                 std::span<const double> start_offsets, const KeyboardSettings& settings,
                                 std::optional<TimelineConfiguration>& timeline);

// The same for a project and its recording (reads the keyboard files; an
// unreadable one leads to the move path). Never fails.
void synchronize_legacy_keyboard(const RecordingMeta& meta, ProjectConfiguration& project);

}  // namespace rix::project
