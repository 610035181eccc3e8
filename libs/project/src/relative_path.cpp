#include "rix/project/relative_path.h"

#include <algorithm>
#include <array>

#include "rix/base/relative_path.h"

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
  auto parsed = RelativePath::parse(relative, {.allow_empty = true, .allow_leading_dot = true});
  if (parsed) return parsed->under(folder);
  if (parsed.error() == RelativePath::Fault::Absolute) {
    return failf("Recording path `{}` is absolute; it must be relative to the recording folder", relative);
  }
  return failf("Recording path `{}` leaves the recording folder", relative);
}

}  // namespace rix::project
