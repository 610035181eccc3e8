#include "rix/project/project_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "event_file.h"
#include "rix/base/file_io.h"
#include "rix/base/fd.h"
#include "rix/base/utf8.h"
#include "rix/base/uuid.h"
#include "rix/json/json.h"
#include "rix/project/configuration.h"
#include "rix/project/style_resolution.h"

namespace fs = std::filesystem;

namespace rix::project {
namespace {

// The spacing of 32-bit floats at 1: a smaller difference is no change.
constexpr float kEpsilon = 1.1920929e-7F;

IoErrorKind kind_of(int err) {
  switch (err) {
    case ENOENT: return IoErrorKind::NotFound;
    case EACCES:
    case EPERM: return IoErrorKind::PermissionDenied;
    default: return IoErrorKind::Other;
  }
}

ProjectFileResult<std::string> read_whole_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(ProjectFileError::from_errno("cannot open", path, errno));
  auto text = event_file::read_all(fd);
  if (!text) {
    return std::unexpected(ProjectFileError{IoErrorKind::Other, 0, fmt::format("cannot read {}: {}", path.string(), text.error()), {}});
  }
  if (!utf8::is_valid(*text)) {
    return std::unexpected(ProjectFileError::invalid_data("stream did not contain valid UTF-8"));
  }
  return std::move(*text);
}

ProjectFileResult<void> check_annotations(const ProjectConfiguration& config) {
  if (auto ok = validate(config); !ok) {
    auto error = ProjectFileError::invalid_data(ok.error().message());
    error.annotation = ok.error();
    return std::unexpected(std::move(error));
  }
  return {};
}

// Writes the bytes to `temp`, flushes them to the device and renames the file
// over `target`. Whatever fails, the temporary file is removed, so the folder
// holds either the old file or the new one and nothing else.
ProjectFileResult<void> replace_file(const fs::path& temp, const fs::path& target, std::string_view bytes) {
  auto fail_and_remove = [&](std::string_view what, const fs::path& path, int err) {
    ::unlink(temp.c_str());  // a failure here changes nothing for the caller
    return std::unexpected(ProjectFileError::from_errno(what, path, err));
  };
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return std::unexpected(ProjectFileError::from_errno("cannot create", temp, errno));
  if (const int err = io::write_all(fd.get(), bytes)) return fail_and_remove("cannot write", temp, err);
  if (const int err = io::sync(fd.get())) return fail_and_remove("cannot flush", temp, err);
  if (::close(fd.release()) != 0) return fail_and_remove("cannot close", temp, errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail_and_remove("cannot replace", target, errno);
  return {};
}

}  // namespace

ProjectFileError ProjectFileError::from_errno(std::string_view what, const fs::path& path, int err) {
  ProjectFileError e;
  e.kind = kind_of(err);
  e.os_error = err;
  e.message = errno_error(fmt::format("{} {}", what, path.string()), err).message();
  return e;
}

ProjectFileError ProjectFileError::invalid_data(std::string message) {
  ProjectFileError e;
  e.kind = IoErrorKind::InvalidData;
  e.message = std::move(message);
  return e;
}

LegacyMarks inspect_project_text(std::string_view text) {
  auto document = json::read_document<json::Content>(text);
  if (!document || document->kind != json::Content::Kind::Map) return {};
  LegacyMarks marks;
  marks.missing_motion_blur = std::none_of(document->map.begin(), document->map.end(),
                                           [](const auto& entry) { return entry.first == "screenMotionBlur"; });
  marks.legacy_camera = camera_config_needs_migration(*document);
  return marks;
}

bool migrate_project(ProjectConfiguration& config, const LegacyMarks& marks) {
  // Motion blur: both clamped to [0, 1]; the screen's follows the cursor's
  // when it was missing or differs.
  const float cursor_blur = config.cursor.motion_blur;
  const float screen_blur = config.screen_motion_blur;
  const float cursor_clamped = std::clamp(cursor_blur, 0.0F, 1.0F);
  const float screen_clamped = std::clamp(screen_blur, 0.0F, 1.0F);
  const bool clamp_changed =
      std::fabs(cursor_blur - cursor_clamped) > kEpsilon || std::fabs(screen_blur - screen_clamped) > kEpsilon;
  const bool blur_differs = marks.missing_motion_blur || std::fabs(screen_clamped - cursor_clamped) > kEpsilon;
  config.cursor.motion_blur = cursor_clamped;
  config.screen_motion_blur = blur_differs ? cursor_clamped : screen_clamped;

  // Old font sizes were relative to a text box 0.2 high.
  bool text_size_changed = false;
  if (config.text_size_version == 0) {
    if (config.timeline) {
      for (auto& text : config.timeline->text_segments) {
        const auto factor = static_cast<float>(std::clamp(text.size.y / 0.2, 0.25, 4.0));
        const float size = std::clamp(text.font_size * factor, 1.0F, 480.0F);
        if (std::fabs(size - text.font_size) > kEpsilon) {
          text.font_size = size;
          text_size_changed = true;
        }
      }
    }
    config.text_size_version = 1;
  }

  // Old text segments faded in and out over their fade duration.
  if (config.text_anim_version == 0) {
    if (config.timeline) {
      for (auto& text : config.timeline->text_segments) {
        const double d = text.fade_duration > 0.0 ? text.fade_duration : 0.0;  // NaN gives 0
        text.animation_in_duration = d;
        text.animation_out_duration = d;
        if (d == 0.0) {
          text.animation_in = TextAnimation::None;
          text.animation_out = TextAnimation::None;
        }
      }
    }
    config.text_anim_version = 1;
  }

  return marks.legacy_camera || clamp_changed || blur_differs || text_size_changed;
}

ProjectFileResult<ProjectConfiguration> ProjectConfiguration::load(const fs::path& project_folder) {
  const std::string text = RIX_TRY(read_whole_file(project_folder / kProjectFileName));
  const LegacyMarks marks = inspect_project_text(text);
  auto read = from_json(text);
  if (!read) return std::unexpected(ProjectFileError::invalid_data(read.error().display()));
  ProjectConfiguration config = std::move(*read);
  const bool write_back = migrate_project(config, marks);
  RIX_TRY(check_annotations(config));
  if (write_back) {
    // Reported on standard error, not through the log: the log may not be
    // set up yet in the tools that load projects.
    if (auto written = config.write(project_folder)) {
      fmt::print(stderr, "Updated project-config.json migrated settings\n");
    } else {
      fmt::print(stderr, "Failed to migrate project-config.json: {}\n", written.error().display());
    }
  }
  return config;
}

ProjectFileResult<void> ProjectConfiguration::write(const fs::path& project_folder) const {
  RIX_TRY(check_annotations(*this));
  auto text = to_pretty_json();
  if (!text) return std::unexpected(ProjectFileError::invalid_data(text.error().display()));
  // Text fields are written byte for byte; a file with bytes that are not
  // UTF-8 would never load again, so it is not written.
  if (!utf8::is_valid(*text)) {
    return std::unexpected(ProjectFileError::invalid_data("project text contains invalid UTF-8 characters"));
  }
  const fs::path temp =
      project_folder / fmt::format("{}{}{}", kProjectTempPrefix, random_uuid_v4(), kProjectTempSuffix);
  return replace_file(temp, project_folder / kProjectFileName, *text);
}

}  // namespace rix::project
