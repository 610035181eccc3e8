#pragma once
// Added audio on the timeline's audio tracks.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace rix::project {

struct AudioTrackSegment {
  double start = 0.0;  // output second at which the audio starts playing
  double end = 0.0;    // output second at which it stops
  std::uint32_t track = 0;
  // The audio file: absolute when it begins with "/", otherwise relative to
  // the project folder.
  std::string path;
  std::optional<std::string> name;
  bool enabled = true;
  double trim_start = 0.0;  // seconds of the file skipped at its beginning
  float volume_db = 0.0F;
  double fade_in = 0.0;
  double fade_out = 0.0;
  std::optional<double> duration;  // length of the audio source, when known

  // The file this segment plays, for a project in `project_folder`.
  std::filesystem::path resolved_path(const std::filesystem::path& project_folder) const;

  bool operator==(const AudioTrackSegment&) const = default;
};

}  // namespace rix::project
