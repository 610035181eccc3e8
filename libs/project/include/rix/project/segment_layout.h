#pragma once
// Where a studio recording keeps each segment's tracks: segment n lives in
// "content/segments/segment-<n>" inside the recording folder, with
// display.mp4, camera.mp4, audio-input and system_audio (".m4a" or ".ogg"),
// cursor.json, and keyboard.bin or the older keyboard.json. Recovery rebuilds
// a segment's metadata record from what lies in that folder.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rix/project/meta.h"

namespace rix::project {

inline constexpr std::string_view kDisplayFile = "display.mp4";
inline constexpr std::string_view kCameraFile = "camera.mp4";
inline constexpr std::string_view kMicrophoneBase = "audio-input";
inline constexpr std::string_view kSystemAudioBase = "system_audio";
inline constexpr std::string_view kCursorFile = "cursor.json";
inline constexpr std::string_view kKeyboardFile = "keyboard.bin";
inline constexpr std::string_view kLegacyKeyboardFile = "keyboard.json";

// "content/segments/segment-<n>", n without padding.
std::string segment_folder(std::uint32_t n);

// What recovery found for one segment.
struct RecoveredSegment {
  std::uint32_t index = 0;
  bool camera = false;
  std::optional<std::vector<std::filesystem::path>> mic_files;  // none: no microphone track
  std::optional<std::vector<std::filesystem::path>> system_audio_files;
};

// The two questions the rebuild asks of the media files. Recovery answers
// them with FFmpeg; keeping them out of the project model keeps FFmpeg out of
// every reader of the metadata.
struct SegmentMediaProbe {
  // The video's frame rate rounded to a whole number, or none.
  std::function<std::optional<std::uint32_t>(const std::filesystem::path&)> video_fps;
  // Whether the file opens, has no video stream and its best audio is AAC.
  std::function<bool(const std::filesystem::path&)> is_aac_audio;
};

// "<base>.m4a" when the track is exactly one file with the extension "m4a"
// (any case) holding AAC audio alone, else "<base>.ogg". The media file looked
// at is that file when it is a regular file, else "<base>.m4a" in the folder.
std::string recovered_audio_file_name(const std::filesystem::path& segment_dir, std::string_view base,
                                      const std::vector<std::filesystem::path>& files, const SegmentMediaProbe& probe);

// The segment's record rebuilt from its folder. What the files cannot show
// (start times, device ids, the notch, the camera's frame rate) comes from the
// earlier metadata's segment at the same position, when there is one. Never
// fails: a screen video without a usable rate gives 30 frames per second.
MultipleSegment recovered_segment_meta(const std::filesystem::path& recording_folder,
                                       const std::vector<MultipleSegment>* earlier_segments,
                                       const RecoveredSegment& segment, const SegmentMediaProbe& probe);

}  // namespace rix::project
