#pragma once
// Whole-file reading and writing for the per-segment event files. Errors carry
// the system's text alone; the callers put it in their own sentence.

#include <filesystem>
#include <string>
#include <string_view>

#include "rix/base/error.h"
#include "rix/base/fd.h"

namespace rix::project::event_file {

// Opens read-only. A path holding a NUL byte cannot name a file and is
// refused before the system sees a shortened copy of it.
Result<UniqueFd> open_read(const std::filesystem::path& path);
// Reads from the descriptor to its end.
Result<std::string> read_all(const UniqueFd& fd);
// Creates or truncates the file and writes all bytes.
Status write_all(const std::filesystem::path& path, std::string_view bytes);

}  // namespace rix::project::event_file
