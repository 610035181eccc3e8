#pragma once
// Routes FFmpeg's own log (av_log) into the structured log, target "ffmpeg".

namespace rix::media_info {

inline constexpr const char* kFfmpegLogTarget = "ffmpeg";

// Replaces FFmpeg's log callback once per process; later calls do nothing.
// Levels map as panic/fatal/error -> error, warning -> warn, info -> info,
// verbose/debug -> debug, trace -> trace; quiet messages are dropped. Partial
// lines are joined per thread until their line feed; the emitting component
// (an FFmpeg context's name) goes in the field "component".
void install_ffmpeg_log_routing();

}  // namespace rix::media_info
