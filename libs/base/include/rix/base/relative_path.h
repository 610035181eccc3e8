#pragma once
// A path relative to a folder that cannot leave it, for file references that
// come from outside (documents, manifests, callers): never absolute, never
// through "..", and, where a file is opened, never through a symbolic link.
// Components are separated by "/"; empty components (doubled or trailing
// separators) are skipped.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "rix/base/error.h"
#include "rix/base/fd.h"

namespace rix {

// The non-empty components of a "/"-separated path, in order ("/a//./b/"
// gives a, ., b).
std::vector<std::string_view> path_components(std::string_view path);

// The last name of a path: its last component other than "."; empty for the
// empty path, the root, and a path whose last such component is "..". The one
// part of a path that always names something inside the folder holding it.
std::string_view last_name(std::string_view path);

class RelativePath {
 public:
  // Why a text is not a path inside its folder, checked in this order.
  enum class Fault : std::uint8_t {
    Empty,       // no text
    Absolute,    // starts with "/"
    LeadingDot,  // the first component is "."
    ParentStep,  // a ".." component
  };
  // What a reader accepts besides plain names.
  struct Rules {
    bool allow_empty = false;        // "" names the folder itself
    bool allow_leading_dot = false;  // "./a"
  };

  static Result<RelativePath, Fault> parse(std::string_view text, Rules rules);
  static Result<RelativePath, Fault> parse(std::string_view text) { return parse(text, Rules{}); }

  // The components as written, without empty ones ("a//./b" gives a, ., b).
  const std::vector<std::string>& components() const { return components_; }
  // The components that name something: all but the "." ones.
  std::vector<std::string> names() const;
  // The names joined ("a//./b" gives "a/b").
  std::filesystem::path path() const;
  // `root` joined with every component as written.
  std::filesystem::path under(const std::filesystem::path& root) const;

 private:
  explicit RelativePath(std::vector<std::string> components) : components_(std::move(components)) {}
  std::vector<std::string> components_;
};

// Why open_under failed: a symbolic link on the way (or as the file), else
// the system's error number.
struct OpenUnderError {
  bool link = false;
  int errnum = 0;
};

// Opens `path` under the folder `root` one name at a time (openat with
// O_NOFOLLOW), so that every folder on the way is a real folder below root
// and the file itself is not a link, whatever happens to the names in the
// meantime. `root` itself is opened as given. `flags` are open(2)'s for the
// file; O_NOFOLLOW and O_CLOEXEC are added. Interrupted opens are repeated.
Result<UniqueFd, OpenUnderError> open_under(const std::filesystem::path& root, const RelativePath& path, int flags);

}  // namespace rix
