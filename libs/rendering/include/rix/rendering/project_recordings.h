#pragma once
// The facts of every track of a studio recording, read from the files' stream
// parameters without decoding: duration, size and frame rate of the screen and
// camera videos, duration, rate and channels of the microphone and system
// audio, and each track's start time (within a segment either every track
// has one or none does).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "rix/base/error.h"
#include "rix/project/meta.h"

struct AVFormatContext;

namespace rix::rendering {

struct Video {
  double duration = 0.0;
  double start_time = 0.0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 30;
  static Result<Video, std::string> from_input(AVFormatContext& input, double start_time);
};

struct Audio {
  double duration = 0.0;
  double start_time = 0.0;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  static Result<Audio, std::string> from_input(AVFormatContext& input, double start_time);
};

struct SegmentRecordings {
  Video display;
  std::optional<Video> camera;
  std::optional<Audio> mic;
  std::optional<Audio> system_audio;
  // The longest of display, camera and microphone (not system audio).
  double duration() const;
};

// A file, or a fragmented recording folder.
Result<Video, std::string> open_video(const std::filesystem::path& path, double start_time);
Result<Audio, std::string> open_audio(const std::filesystem::path& path, double start_time);

struct ProjectRecordingsMeta {
  std::vector<SegmentRecordings> segments;
  static Result<ProjectRecordingsMeta, std::string> create(const std::filesystem::path& recording_folder,
                                                           const project::StudioRecordingMeta& meta);
  static Result<double, std::string> get_source_duration(const std::filesystem::path& path);
};

}  // namespace rix::rendering
