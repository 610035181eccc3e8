#include "rix/project/audio_segment.h"

namespace rix::project {

std::filesystem::path AudioTrackSegment::resolved_path(const std::filesystem::path& project_folder) const {
  if (path.starts_with('/')) return std::filesystem::path(path);
  return project_folder / path;
}

}  // namespace rix::project
