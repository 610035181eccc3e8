#pragma once
// The questions recovery and the editor ask of a recorded file: its frame
// rate, its duration, whether it opens, whether its video decodes, also after
// seeking. Every probe runs synchronously on the caller's thread with
// FFmpeg's log kept quiet.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "rix/base/error.h"
#include "rix/media_core/ffmpeg.h"

namespace rix::media_core {

// A duration as whole seconds and nanoseconds.
struct MediaDuration {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  friend bool operator==(const MediaDuration&, const MediaDuration&) = default;
};

// The video's average frame rate to the nearest whole number; none when the
// file does not open, has no video or no frame rate.
std::optional<std::uint32_t> get_video_fps(const std::filesystem::path& path);
// The container's duration; none when unknown or the file does not open.
std::optional<MediaDuration> get_media_duration(const std::filesystem::path& path);
// Whether the file opens and its streams can be read.
bool probe_media_valid(const std::filesystem::path& path);
// Whether the video yields a decoded frame within its packet budget; the
// failure is a message.
Result<void, std::string> probe_video_can_decode(const std::filesystem::path& path);
// Whether the video yields a frame after seeking to each of the points that
// `seek_probe_points` gives for the file's duration.
Result<void, std::string> probe_video_seek_points(const std::filesystem::path& path, unsigned count);

// The seek points (microseconds, ascending, unique) for a duration in
// microseconds and a requested count.
std::vector<std::int64_t> seek_probe_points(std::int64_t duration_us, unsigned count);
// avg_frame_rate as a whole number (none for a zero denominator).
std::optional<std::uint32_t> rounded_frame_rate(AVRational rate);

}  // namespace rix::media_core
