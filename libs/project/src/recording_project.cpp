#include "rix/project/recording_project.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "folder_file.h"
#include "rix/json/json.h"
#include "rix/log/log.h"
#include "rix/project/captions_json.h"

namespace fs = std::filesystem;

namespace rix::project {
namespace {

constexpr std::string_view kTarget = "rix_project::meta";

std::optional<std::string> read_text(const fs::path& path) {
  auto text = folder_file::read_regular(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// Renames `from` to `to` unless `to` exists.
int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL) return errno;
  // A file system without the flag: check, then rename.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// A project file that exists but does not load must not be replaced by the
// default project that stands in for it when that is saved: a regular file is
// moved aside under a name of its own; anything else stays, as a save refuses
// to replace it.
void keep_unloadable(const fs::path& folder, const ProjectFileError& error) {
  const fs::path file = folder / kProjectFileName;
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    log::warn(kTarget, fmt::format("project-config.json does not load ({}); starting from the default project",
                                   error.display()));
    return;
  }
  for (int n = 1;; ++n) {
    const fs::path aside = folder / fmt::format("project-config.unreadable-{}.json", n);
    const int err = rename_no_replace(file, aside);
    if (err == 0) {
      log::warn(kTarget, fmt::format("project-config.json does not load ({}); kept as {}, starting from the default "
                                     "project",
                                     error.display(), aside.string()));
      return;
    }
    if (err != EEXIST) {
      log::error(kTarget, fmt::format("project-config.json does not load ({}) and cannot be moved aside: {}",
                                      error.display(), std::strerror(err)));
      return;
    }
  }
}

}  // namespace

std::vector<CaptionTrackSegment> caption_track_segments_from_captions(const std::vector<CaptionSegment>& segments) {
  std::vector<CaptionTrackSegment> out;
  out.reserve(segments.size());
  for (const auto& s : segments) {
    CaptionTrackSegment t;
    t.id = s.id;
    t.start = static_cast<double>(s.start);
    t.end = static_cast<double>(s.end);
    t.text = s.text;
    t.words = s.words;
    out.push_back(std::move(t));
  }
  return out;
}

ProjectConfiguration project_config(const RecordingMeta& meta) {
  auto loaded = ProjectConfiguration::load(meta.project_path);
  if (!loaded && loaded.error().kind != IoErrorKind::NotFound) keep_unloadable(meta.project_path, loaded.error());
  ProjectConfiguration config = loaded ? std::move(*loaded) : ProjectConfiguration{};

  const fs::path captions_path = meta.project_path / kCaptionsFileName;
  log::debug(kTarget, fmt::format("Checking for captions at: {:?}", captions_path.string()));

  if (!config.captions) {
    const auto text = read_text(captions_path);
    if (!text) {
      log::debug(kTarget, "No captions.json found");
      return config;
    }
    log::debug(kTarget, "Found captions.json, attempting to parse");
    auto captions = json::from_str<CaptionsData>(*text);
    if (!captions) {
      log::warn(kTarget, "Failed to parse captions.json");
      return config;
    }
    log::info(kTarget, fmt::format("Successfully loaded captions with {} segments", captions->segments.size()));
    config.captions = std::move(*captions);
  }

  if (!config.captions->segments.empty() && config.timeline && config.timeline->caption_segments.empty()) {
    config.timeline->caption_segments = caption_track_segments_from_captions(config.captions->segments);
  }
  return config;
}

}  // namespace rix::project
