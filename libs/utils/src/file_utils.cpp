#include "rix/utils/file_utils.h"

#include <sys/stat.h>

#include <system_error>

#include <fmt/format.h>

namespace rix::utils {

Result<std::filesystem::path> ensure_dir(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return std::unexpected(Error(fmt::format("{}: {}", path.string(), ec.message())));
  return path;
}

NameParts split_file_name(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, false, {}};
  return {name.substr(0, dot), true, name.substr(dot + 1)};
}

namespace {

// Follows symbolic links, so a dangling link is free; any failure to read the
// status counts as free too.
bool exists_in(const std::filesystem::path& folder, std::string_view name) {
  struct stat st {};
  return ::stat((folder / name).c_str(), &st) == 0;
}

}  // namespace

Result<std::string> ensure_unique_filename_with_attempts(std::string_view name, const std::filesystem::path& folder,
                                                         std::uint32_t max_attempts) {
  if (name.find_first_of("/\\") != std::string_view::npos) {
    return fail("Filename cannot contain path separators");
  }
  if (!exists_in(folder, name)) return std::string(name);

  const NameParts parts = split_file_name(name);
  for (std::uint64_t n = 1;; ++n) {
    std::string candidate = parts.has_extension ? fmt::format("{} ({}).{}", parts.stem, n, parts.extension)
                                                : fmt::format("{} ({})", parts.stem, n);
    if (!exists_in(folder, candidate)) return candidate;
    if (n + 1 > max_attempts) return fail("Too many filename conflicts, unable to create unique filename");
  }
}

}  // namespace rix::utils
