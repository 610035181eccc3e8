#include "rix/project/relative_path.h"

#include <algorithm>
#include <array>

namespace rix::project {

std::string relative_to_recording_folder(std::string_view stored) {
  std::string slashed(stored);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  static constexpr std::array<std::string_view, 3> kTops = {"content/", "screenshots/", "output/"};
  for (auto top : kTops) {
    if (slashed.starts_with(top)) return std::string(stored);
  }
  for (auto top : kTops) {
    if (const auto at = slashed.find(top); at != std::string::npos) return slashed.substr(at);
  }
  return std::string(stored);
}

Result<std::filesystem::path> resolve_in_folder(const std::filesystem::path& folder, std::string_view relative) {
  if (relative.starts_with('/')) {
    return failf("Recording path `{}` is absolute; it must be relative to the recording folder", relative);
  }
  std::filesystem::path out = folder;
  std::size_t start = 0;
  while (start <= relative.size()) {
    const auto end = std::min(relative.find('/', start), relative.size());
    const auto part = relative.substr(start, end - start);
    if (part == "..") return failf("Recording path `{}` leaves the recording folder", relative);
    if (!part.empty()) out /= std::filesystem::path(std::string(part));
    start = end + 1;
  }
  return out;
}

}  // namespace rix::project
