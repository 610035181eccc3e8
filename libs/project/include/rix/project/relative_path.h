#pragma once
// The file references of a recording's metadata: relative paths with "/"
// between components, resolved against the recording folder.

#include <filesystem>
#include <string>
#include <string_view>

#include "rix/base/error.h"

namespace rix::project {

// Cuts a stored path that was written on another machine back to one relative
// to the recording folder: a path starting with "content/", "screenshots/" or
// "output/" (backslashes read as slashes) is kept as written; otherwise the
// text from the first "content/" (else "screenshots/", else "output/") on, with
// slashes; a path with none of them is kept.
std::string relative_to_recording_folder(std::string_view stored);

// Resolves a relative path inside a recording folder by appending its
// non-empty components. A path that could leave the folder (absolute, or with
// a ".." component) is refused: the document is outside input and must not
// point the application at other files.
Result<std::filesystem::path> resolve_in_folder(const std::filesystem::path& folder, std::string_view relative);

}  // namespace rix::project
