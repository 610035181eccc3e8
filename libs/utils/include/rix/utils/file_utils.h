#pragma once
// Folder creation and collision-free file names, shared by the recording,
// screenshot, import and library code.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "rix/base/error.h"

namespace rix::utils {

// Creates the folder and every missing parent (mode 0777 before the umask).
// An existing folder is success; the file-system error is returned as is
// otherwise (a file in the way, permission denied...).
Result<std::filesystem::path> ensure_dir(const std::filesystem::path& path);

// A name that does not exist in the folder: the name itself when it is free,
// else "stem (n).ext" for the first free n = 1, 2, ... up to max_attempts
// (n = 1 is always tried). Failing to read a name's status counts as free.
// Errors: "Filename cannot contain path separators" and
// "Too many filename conflicts, unable to create unique filename".
Result<std::string> ensure_unique_filename_with_attempts(std::string_view name, const std::filesystem::path& folder,
                                                         std::uint32_t max_attempts);

// A file name split at its last dot, unless that dot starts the name (".env"
// has no extension). A name ending in "." has an empty extension.
struct NameParts {
  std::string_view stem;
  bool has_extension = false;
  std::string_view extension;
};
NameParts split_file_name(std::string_view name);

}  // namespace rix::utils
