#include "rix/project/segment_layout.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <system_error>

namespace rix::project {
namespace {

// A status can be read (links followed): any kind of entry, a folder included.
bool entry_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The extension after the last "." of the file name, the "." not first.
bool has_m4a_extension(const std::filesystem::path& file) {
  const std::string name = file.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  if (ext.size() != 3) return false;
  return (ext[0] | 0x20) == 'm' && ext[1] == '4' && (ext[2] | 0x20) == 'a';
}

std::optional<double> start_of(const std::optional<VideoMeta>& v) { return v ? v->start_time : std::nullopt; }
std::optional<double> start_of(const std::optional<AudioMeta>& a) { return a ? a->start_time : std::nullopt; }

// An audio track of the rebuilt segment: its start from the earlier track,
// else from the earlier screen.
AudioMeta recovered_audio(const std::string& relative, const std::filesystem::path& dir, std::string_view base,
                          const std::vector<std::filesystem::path>& files, const std::optional<AudioMeta>& before,
                          const MultipleSegment* earlier, const SegmentMediaProbe& probe) {
  AudioMeta audio;
  audio.path = relative + "/" + recovered_audio_file_name(dir, base, files, probe);
  if (earlier != nullptr) {
    audio.start_time = start_of(before) ? start_of(before) : earlier->display.start_time;
    if (before) audio.device_id = before->device_id;
  }
  return audio;
}

}  // namespace

std::string segment_folder(std::uint32_t n) { return fmt::format("content/segments/segment-{}", n); }

std::string recovered_audio_file_name(const std::filesystem::path& segment_dir, std::string_view base,
                                      const std::vector<std::filesystem::path>& files, const SegmentMediaProbe& probe) {
  if (files.size() == 1 && has_m4a_extension(files.front())) {
    std::error_code ec;
    const auto media =
        std::filesystem::is_regular_file(files.front(), ec) ? files.front() : segment_dir / fmt::format("{}.m4a", base);
    if (probe.is_aac_audio && probe.is_aac_audio(media)) return fmt::format("{}.m4a", base);
  }
  return fmt::format("{}.ogg", base);
}

MultipleSegment recovered_segment_meta(const std::filesystem::path& recording_folder,
                                       const std::vector<MultipleSegment>* earlier_segments,
                                       const RecoveredSegment& segment, const SegmentMediaProbe& probe) {
  const std::string relative = segment_folder(segment.index);
  const std::filesystem::path dir = recording_folder / relative;
  const MultipleSegment* earlier = earlier_segments != nullptr && earlier_segments->size() > segment.index
                                       ? &(*earlier_segments)[segment.index]
                                       : nullptr;
  auto in_folder = [&](std::string_view name) { return fmt::format("{}/{}", relative, name); };

  MultipleSegment out;
  out.display.path = in_folder(kDisplayFile);
  const auto fps = probe.video_fps ? probe.video_fps(dir / kDisplayFile) : std::nullopt;
  out.display.fps = fps.value_or(30);
  if (earlier != nullptr) {
    out.display.start_time = earlier->display.start_time;
    out.display.device_id = earlier->display.device_id;
    out.display_notch = earlier->display_notch;
  }

  if (segment.camera) {
    VideoMeta camera;
    camera.path = in_folder(kCameraFile);
    const std::optional<VideoMeta> before = earlier != nullptr ? earlier->camera : std::nullopt;
    camera.fps = before ? before->fps : 30;
    if (earlier != nullptr) camera.start_time = start_of(before) ? start_of(before) : earlier->display.start_time;
    if (before) camera.device_id = before->device_id;
    out.camera = std::move(camera);
  }
  if (segment.mic_files) {
    out.mic = recovered_audio(relative, dir, kMicrophoneBase, *segment.mic_files,
                              earlier != nullptr ? earlier->mic : std::nullopt, earlier, probe);
  }
  if (segment.system_audio_files) {
    out.system_audio = recovered_audio(relative, dir, kSystemAudioBase, *segment.system_audio_files,
                                       earlier != nullptr ? earlier->system_audio : std::nullopt, earlier, probe);
  }

  if (entry_exists(dir / kCursorFile)) out.cursor = in_folder(kCursorFile);
  const auto keyboard = entry_exists(dir / kKeyboardFile) ? kKeyboardFile : kLegacyKeyboardFile;
  if (entry_exists(dir / keyboard)) out.keyboard = in_folder(keyboard);
  return out;
}

}  // namespace rix::project
