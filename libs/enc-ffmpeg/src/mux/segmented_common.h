#pragma once
// What the segmented video and audio encoders share: the "dash" output in
// its folder with its options, and the finish sequence that tells the
// folder's listener what became of it.

#include <filesystem>

#include "rix/enc_ffmpeg/ffmpeg.h"
#include "rix/enc_ffmpeg/mux/segment_listener.h"
#include "rix/enc_ffmpeg/mux/segmented_errors.h"
#include "rix/timestamp/duration.h"

namespace rix::enc_ffmpeg::mux::segmented {

// The segment duration in seconds in its shortest decimal form ("2", "1.5").
std::string seconds_option(timestamp::Duration d);

// Creates the folder (with parents) and the "dash" output on
// dash_manifest.mpd with the shared muxer options, "hls_playlist" only when
// asked. A refused option is ignored.
Result<OutputPtr, InitError> open_segmented_output(const std::filesystem::path& dir,
                                                   timestamp::Duration segment_duration, bool hls_playlist);

Result<void, InitError> write_header(AVFormatContext& output);

struct FinishTexts {
  const char* log_target;
  const char* flush_warning;    // "Video encoder flush failed"
  const char* trailer_warning;  // "Video trailer publication failed"
};

// The finish after the encoder was drained with `flushed`: the trailer, then
// the listener hears that the muxer is closed; then either the flush (else
// trailer) error, the DASH manifest check's error (both reported to the
// listener as a failure), or the listener's final listing.
Result<void, FinishError> finish_segmented(SegmentListener& listener, const std::filesystem::path& output_dir,
                                           AVFormatContext& output, FfmpegStatus flushed, const FinishTexts& texts);

}  // namespace rix::enc_ffmpeg::mux::segmented
