#pragma once
// The editable project of one recording ("project-config.json"): every setting
// of its look and its edited timeline, with the default project a new one
// starts from. Loading with migration and the atomic rewrite of the file are
// in project_file.h.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rix/base/error.h"
#include "rix/project/annotations.h"
#include "rix/project/audio_settings.h"
#include "rix/project/background.h"
#include "rix/project/camera.h"
#include "rix/project/captions.h"
#include "rix/project/color_correction.h"
#include "rix/project/cursor_settings.h"
#include "rix/project/hotkeys.h"
#include "rix/project/keyboard_track.h"
#include "rix/project/overlay_tracks.h"
#include "rix/project/project_file.h"
#include "rix/project/timeline.h"
#include "rix/project/zoom.h"

namespace rix::project {

// The output shape; none keeps the shape of the (cropped) source.
enum class AspectRatio { Wide, Vertical, Square, Classic, Tall };

struct AspectRatioShape {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// 16:9, 9:16, 1:1, 4:3, 3:4.
AspectRatioShape aspect_ratio_shape(AspectRatio ratio);

// A plain value: copying copies every field. A default-constructed record is
// the default project.
struct ProjectConfiguration {
  std::optional<AspectRatio> aspect_ratio;
  BackgroundConfiguration background;
  Camera camera;
  AudioConfiguration audio;
  CursorConfiguration cursor;
  HotkeysConfiguration hotkeys;
  std::optional<TimelineConfiguration> timeline;
  std::vector<OverlayTrack> overlay_order;  // left out of the file when empty
  std::optional<CaptionsData> captions;
  std::optional<KeyboardData> keyboard;
  std::vector<ClipConfiguration> clips;
  std::vector<Annotation> annotations;
  std::vector<std::uint64_t> hidden_text_segments;  // read from the file, never written
  float screen_motion_blur = 1.0F;                  // 0 to 1
  ScreenMovementSpring screen_movement_spring;
  ColorCorrectionConfiguration color_correction;
  // 0 marks font sizes of the old kind (converted on load); files without
  // the key read 0, new projects hold 1.
  std::uint32_t text_size_version = 1;
  // 0 marks text segments without their own in and out animations.
  std::uint32_t text_anim_version = 1;

  // Reads the text of a project file. A missing top-level key takes the
  // default project's value, except the two version numbers (0). The error
  // text ends with " at line {} column {}".
  static Result<ProjectConfiguration> from_json(std::string_view text);
  // The file's text: two spaces per level, keys in declaration order,
  // `overlayOrder` left out when empty, `hiddenTextSegments` never written.
  Result<std::string> to_pretty_json() const;

  // Reads "project-config.json" of a project folder, brings an older project
  // up to date and writes the file back when the update must be recorded
  // (reported on standard error). A missing or unreadable file gives the
  // read error, as does one that is not a regular file ("not a regular
  // file", without waiting on a FIFO) or is over 256 MiB; text that does not
  // read, or an invalid annotation, gives an error of kind invalid data.
  // Never leaves a partly written file.
  static ProjectFileResult<ProjectConfiguration> load(const std::filesystem::path& project_folder);
  // Replaces "project-config.json" of the folder as a whole, through a
  // temporary ".project-config-<uuid>.json.tmp" file in the same folder that
  // is flushed to disk and renamed over it; the file keeps its mode, and a
  // link or anything else that is not a regular file is not replaced. Text
  // that would not load again (a number that is not finite where one is
  // needed) is not written: an invalid-data error names the field. On
  // failure the old file is left as it was and no temporary file remains.
  ProjectFileResult<void> write(const std::filesystem::path& project_folder) const;

  bool operator==(const ProjectConfiguration&) const = default;
};

}  // namespace rix::project
