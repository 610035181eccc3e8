#pragma once
// Whether the media of a studio recording may be opened as an ordinary
// recording. A recording that failed, or that lost a track it was asked to
// record, keeps its files and leaves "recording-diagnostics.json" beside its
// metadata; the editor, renderer, transcription and recovery ask here first.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "rix/base/error.h"
#include "rix/json/content.h"
#include "rix/project/meta.h"

namespace rix::project {

// The recording's effective status: Complete for a single segment or for
// several segments without a stored status, else the stored status.
StudioRecordingStatus studio_status(const StudioRecordingMeta& studio);

// Success, or the refusal text meant for the user. Reads the diagnostics file
// of the recording folder afresh at each call; writes and logs nothing.
Result<void, std::string> ensure_ordinary_media_access(const StudioRecordingMeta& studio,
                                                       const std::filesystem::path& recording_folder);

// A failure the final metadata already accounts for: the named track
// ("camera", "microphone" or "systemAudio") is absent from that segment.
struct OmittedTrackFailure {
  std::size_t segment_index = 0;
  std::string track;

  bool operator==(const OmittedTrackFailure&) const = default;
};

// The older accepted diagnostics (version 1): every recorded stop or runtime
// failure names a track that the segment no longer has. The list in file
// order, or none when any entry does not fit.
std::optional<std::vector<OmittedTrackFailure>> legacy_omitted_track_failures(const StudioRecordingMeta& studio,
                                                                              const json::Content& diagnostics);

}  // namespace rix::project
