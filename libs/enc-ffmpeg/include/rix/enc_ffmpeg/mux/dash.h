#pragma once
// FFmpeg's "dash" muxer as the segmented writers use it: opening it on the
// manifest path, and telling whether it wrote its final manifest.

#include <filesystem>

#include "rix/base/error.h"
#include "rix/enc_ffmpeg/ffmpeg.h"

namespace rix::enc_ffmpeg::mux {

inline constexpr const char* kDashManifestName = "dash_manifest.mpd";
// The init segment of a segmented writer's folder (the media segments are
// "segment_NNN.m4s").
inline constexpr const char* kInitSegmentName = "init.mp4";

// An output context for the "dash" muxer on `manifest_path`; FFmpeg opens
// its files itself later. A path holding a NUL byte is invalid data.
Result<OutputPtr, FfmpegError> open_dash_output(const std::filesystem::path& manifest_path);

// Success when the folder's dash_manifest.mpd contains type="static" and,
// trailing white space removed, ends with "</MPD>"; otherwise the invalid-data
// error "DASH manifest was not finalized", or the read error.
Result<void, IoError> ensure_dash_manifest_finalized(const std::filesystem::path& folder);
inline Result<void, IoError> check_dash_manifest_finalized(const std::filesystem::path& folder) {
  return ensure_dash_manifest_finalized(folder);
}

}  // namespace rix::enc_ffmpeg::mux
