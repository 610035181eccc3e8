#include "rix/utils/project_ext.h"

#include <array>
#include <string_view>

#include "rix/utils/file_utils.h"

namespace rix::utils::project_ext {

namespace {

constexpr std::array<std::string_view, 2> kExtensions{"rix", "tarko"};

bool equals_ascii_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The last normal component: "." components and empty ones (repeated or
// trailing slashes) are skipped; ".." is not a name.
std::string_view last_component(std::string_view p) {
  while (!p.empty()) {
    const auto slash = p.rfind('/');
    const std::string_view part = slash == std::string_view::npos ? p : p.substr(slash + 1);
    p = slash == std::string_view::npos ? std::string_view{} : p.substr(0, slash);
    if (part.empty() || part == ".") continue;
    return part == ".." ? std::string_view{} : part;
  }
  return {};
}

}  // namespace

bool is_project_path(const std::filesystem::path& path) {
  const std::string_view name = last_component(path.native());
  if (name.empty()) return false;
  const NameParts parts = split_file_name(name);
  if (!parts.has_extension) return false;
  for (std::string_view ext : kExtensions) {
    if (equals_ascii_ignore_case(parts.extension, ext)) return true;
  }
  return false;
}

}  // namespace rix::utils::project_ext
