#include "rix/base/relative_path.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace rix {
namespace {

std::unexpected<OpenUnderError> os_failure(int err) { return std::unexpected(OpenUnderError{false, err}); }
std::unexpected<OpenUnderError> link_failure() { return std::unexpected(OpenUnderError{true, 0}); }

int open_at(int dir, const char* name, int flags) {
  for (;;) {
    const int fd = ::openat(dir, name, flags);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

}  // namespace

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string_view last_name(std::string_view path) {
  const auto parts = path_components(path);
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (*it == ".") continue;
    return *it == ".." ? std::string_view() : *it;
  }
  return {};
}

Result<RelativePath, RelativePath::Fault> RelativePath::parse(std::string_view text, Rules rules) {
  if (text.empty() && !rules.allow_empty) return std::unexpected(Fault::Empty);
  if (text.starts_with('/')) return std::unexpected(Fault::Absolute);
  std::vector<std::string> components;
  for (const auto part : path_components(text)) {
    if (components.empty() && part == "." && !rules.allow_leading_dot) return std::unexpected(Fault::LeadingDot);
    if (part == "..") return std::unexpected(Fault::ParentStep);
    components.emplace_back(part);
  }
  return RelativePath(std::move(components));
}

std::vector<std::string> RelativePath::names() const {
  std::vector<std::string> out;
  for (const auto& c : components_)
    if (c != ".") out.push_back(c);
  return out;
}

std::filesystem::path RelativePath::path() const {
  std::filesystem::path out;
  for (const auto& n : names()) out /= n;
  return out;
}

std::filesystem::path RelativePath::under(const std::filesystem::path& root) const {
  std::filesystem::path out = root;
  for (const auto& c : components_) out /= c;
  return out;
}

Result<UniqueFd, OpenUnderError> open_under(const std::filesystem::path& root, const RelativePath& path, int flags) {
  UniqueFd dir(open_at(AT_FDCWD, root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return os_failure(errno);
  const auto names = path.names();
  if (names.empty()) return os_failure(EISDIR);
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    UniqueFd next(open_at(dir.get(), names[i].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return os_failure(errno);
    struct stat st {};
    if (::fstat(next.get(), &st) != 0) return os_failure(errno);
    if (S_ISLNK(st.st_mode)) return link_failure();
    if (!S_ISDIR(st.st_mode)) return os_failure(ENOTDIR);
    dir = std::move(next);
  }
  UniqueFd file(open_at(dir.get(), names.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
  if (file) return file;
  const int err = errno;
  struct stat st {};
  if (err == ELOOP && ::fstatat(dir.get(), names.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    return link_failure();
  return os_failure(err);
}

}  // namespace rix
