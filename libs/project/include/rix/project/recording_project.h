#pragma once
// The editable project of a recording folder: its project file, else the
// default project, with the captions kept beside it in "captions.json" taken
// in when the project has none.

#include <vector>

#include "rix/project/captions.h"
#include "rix/project/configuration.h"
#include "rix/project/meta.h"

namespace rix::project {

inline constexpr std::string_view kCaptionsFileName = "captions.json";

// Loads (and migrates) "project-config.json" of the recording's folder, or
// starts from the default project when that fails for any reason. A file
// that exists but does not load is moved aside first, as
// "project-config.unreadable-<n>.json" (the lowest free n), so that saving
// the default project never replaces it; one that is not a regular file is
// left in place (a save refuses to replace it). Both are logged. When the
// project has no captions, reads "captions.json" of the folder into it; when
// the captions have segments and the timeline's caption track is empty, fills
// the track from them. Never fails; logs under "rix_project::meta".
ProjectConfiguration project_config(const RecordingMeta& meta);

// One caption track segment per caption segment, in order: same id, text and
// words, times widened to 64 bits, no overrides.
std::vector<CaptionTrackSegment> caption_track_segments_from_captions(const std::vector<CaptionSegment>& segments);

}  // namespace rix::project
