#pragma once
// The project file of a project folder, "project-config.json": the error of
// loading or writing it, and the steps of a load that brings a project of an
// older version up to date. The load and the write themselves are
// ProjectConfiguration::load and ProjectConfiguration::write.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "rix/base/error.h"
#include "rix/project/annotations.h"

namespace rix::project {

struct ProjectConfiguration;

inline constexpr std::string_view kProjectFileName = "project-config.json";

// What kind of failure an input/output error is. Callers rely on NotFound (a
// folder without a project) and InvalidData (a file that is not a valid
// project); the others follow the operating system's error number.
enum class IoErrorKind { NotFound, PermissionDenied, InvalidData, UnexpectedEof, Other };

struct ProjectFileError {
  IoErrorKind kind = IoErrorKind::Other;
  int os_error = 0;                                     // the errno of a system failure, else 0
  std::string message;                                  // the display text
  std::optional<AnnotationValidationError> annotation;  // the invalid annotation, when that is the cause

  // A failed system call on a path: "<what> <path>: <system text>".
  static ProjectFileError from_errno(std::string_view what, const std::filesystem::path& path, int err);
  static ProjectFileError invalid_data(std::string message);

  const std::string& display() const noexcept { return message; }
  Error to_error() const { return Error(message); }
};

template <typename T>
using ProjectFileResult = std::expected<T, ProjectFileError>;

// What a project read from an older file needs, noted from its keys while
// it is read.
struct LegacyMarks {
  bool missing_motion_blur = false;  // the root object has no "screenMotionBlur"
  bool legacy_camera = false;        // the camera object uses older key names
};

// Reads the text of a project file into `config` in one parse, noting on the
// way what an older file needs (a document in the array form sets neither
// mark). The error is the reader's, ending " at line {} column {}".
Result<LegacyMarks> read_project_text(std::string_view text, ProjectConfiguration& config);

// Brings a project read from a file up to date in memory: motion blur
// clamped and the screen's blur following the cursor's, font sizes and text
// animations of the old kinds converted (both versions become 1). Returns
// whether the change must be written back to the file (the text animation
// alone never asks for that).
bool migrate_project(ProjectConfiguration& config, const LegacyMarks& marks);

}  // namespace rix::project
