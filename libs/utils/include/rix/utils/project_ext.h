#pragma once
// Recognising recording folders by their extension.

#include <filesystem>

namespace rix::utils::project_ext {

// True when the path's last component is a recording folder name: its
// extension (after the last dot that does not start the name) is "rix" or
// "tarko", ASCII case ignored. A trailing "/" is allowed; "..", the root and
// an empty path are not recording folders.
bool is_project_path(const std::filesystem::path& path);

}  // namespace rix::utils::project_ext
