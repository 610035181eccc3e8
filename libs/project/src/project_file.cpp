#include "rix/project/project_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "folder_file.h"
#include "project_document.h"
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

ProjectFileError from_file_error(const folder_file::FileError& e) {
  ProjectFileError out;
  out.kind = e.os_error != 0 ? kind_of(e.os_error) : IoErrorKind::Other;
  out.os_error = e.os_error;
  out.message = fmt::format("{} {}: {}", e.step, e.path.string(), e.text);
  return out;
}

// Notes what an older file needs from its keys as the one parse reads them:
// the document's own keys (depth 1) and those of its camera object (depth 2).
class LegacyKeys final : public json::KeyListener {
 public:
  void key_read(std::size_t depth, std::string_view key) override {
    if (depth == 1) {
      in_camera_ = key == "camera";
      motion_blur_seen_ = motion_blur_seen_ || key == "screenMotionBlur";
    } else if (depth == 2 && in_camera_ && is_legacy_camera_key(key)) {
      legacy_camera_ = true;
    }
  }

  LegacyMarks marks(std::string_view text) const {
    // Only a document that is an object can miss a key.
    const auto first = text.find_first_not_of(" \t\r\n");
    const bool object = first != std::string_view::npos && text[first] == '{';
    return LegacyMarks{object && !motion_blur_seen_, legacy_camera_};
  }

 private:
  bool in_camera_ = false;
  bool motion_blur_seen_ = false;
  bool legacy_camera_ = false;
};

ProjectFileResult<void> check_annotations(const ProjectConfiguration& config) {
  if (auto ok = validate(config); !ok) {
    auto error = ProjectFileError::invalid_data(ok.error().message());
    error.annotation = ok.error();
    return std::unexpected(std::move(error));
  }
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

Result<LegacyMarks> read_project_text(std::string_view text, ProjectConfiguration& config) {
  LegacyKeys keys;
  auto read = read_project_document(text, &keys);
  if (!read) return fail(read.error().display());
  config = std::move(*read);
  return keys.marks(text);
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
  auto text = folder_file::read_regular(project_folder / kProjectFileName);
  if (!text) return std::unexpected(from_file_error(text.error()));
  ProjectConfiguration config;
  auto marks = read_project_text(*text, config);
  if (!marks) {
    // The reader refuses bytes that are not UTF-8 first of all; a file of
    // them is named as such.
    if (!json::valid_utf8(*text))
      return std::unexpected(ProjectFileError::invalid_data("stream did not contain valid UTF-8"));
    return std::unexpected(ProjectFileError::invalid_data(marks.error().display()));
  }
  text->clear();
  text->shrink_to_fit();  // the text is not needed while the project lives on
  const bool write_back = migrate_project(config, *marks);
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
  // Text that is not UTF-8, or that would not load again, is not written.
  auto text = project_file_text(*this);
  if (!text) return std::unexpected(ProjectFileError::invalid_data(text.error().display()));
  if (auto replaced = folder_file::replace(project_folder / kProjectFileName, *text); !replaced) {
    return std::unexpected(from_file_error(replaced.error()));
  }
  return {};
}

}  // namespace rix::project
