#pragma once
// The metadata document of a recording folder, "recording-meta.json": what
// the folder holds (a studio recording of one or several segments, or an
// instant recording) and where its track files lie, relative to the folder.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "rix/base/error.h"
#include "rix/project/cursor.h"
#include "rix/project/geometry.h"
#include "rix/project/keyboard.h"
#include "rix/project/timeline.h"
#include "rix/project/upload_meta.h"

namespace rix::project {

struct AudioGapSummary {
  std::uint32_t total_overlap_trimmed_ms = 0;
  std::uint32_t startup_overlap_trimmed_ms = 0;
  std::uint32_t overlap_dropped_frames = 0;
  std::uint32_t startup_overlap_drops = 0;
};

struct VideoMeta {
  std::string path;  // relative to the recording folder, kept as written
  std::uint32_t fps = 30;
  std::optional<double> start_time;
  std::optional<std::string> device_id;
};

struct AudioMeta {
  std::string path;
  std::optional<double> start_time;
  std::optional<std::string> device_id;
  std::optional<AudioGapSummary> gap_summary;
};

struct DisplayNotch {
  double x = 0;
  double width = 0;
  double height = 0;
};

struct CursorMeta {
  std::string image_path;  // "imagePath"
  XY64 hotspot;
  std::optional<std::string> shape;  // text form "<family>|<variant>"
};

struct RecordingMeta;

struct SingleSegment {
  VideoMeta display;
  std::optional<VideoMeta> camera;
  std::optional<AudioMeta> audio;
  std::optional<std::string> cursor;
};

struct MultipleSegment {
  VideoMeta display;
  std::optional<VideoMeta> camera;
  std::optional<AudioMeta> mic;  // also read as "audio"
  std::optional<AudioMeta> system_audio;
  std::optional<std::string> cursor;
  std::optional<std::string> keyboard;
  std::optional<DisplayNotch> display_notch;

  // The segment's key presses: its `keyboard` file when set, else keyboard.bin
  // beside the screen video, else keyboard.json there, else none. A file that
  // fails to load prints "Failed to load keyboard data: {}" to standard error
  // and gives no presses.
  KeyboardEvents keyboard_events(const RecordingMeta& meta) const;
  // The file keyboard_events reads, resolved in the recording folder: none
  // when the segment has none; an error when its `keyboard` path would leave
  // the folder.
  Result<std::optional<std::filesystem::path>> keyboard_file(const RecordingMeta& meta) const;
  // The segment's cursor events with short-lived cursor shapes stabilised
  // (runs under 1000 ms; the recording's arrow pointers kept and preferred).
  // No `cursor` gives empty events; a file that fails to load prints
  // "Failed to load cursor data: {}" to standard error and gives empty events.
  CursorEvents cursor_events(const RecordingMeta& meta) const;

  // How much earlier than the latest-starting track (the screen included) the
  // camera, microphone and system audio began, in seconds. All zero when the
  // screen or any present track has no start time; zero for an absent track.
  ClipOffsets calculate_audio_offsets() const;
};

// The recording's cursor images by cursor id: the older form maps to image
// paths, the current one to full records.
using CursorImagePathMap = std::map<std::string, std::string>;
using CursorMetaMap = std::map<std::string, CursorMeta>;
using Cursors = std::variant<CursorImagePathMap, CursorMetaMap>;

struct StudioStatusInProgress {};
struct StudioStatusNeedsRemux {};
struct StudioStatusFailed {
  std::string error;
};
struct StudioStatusComplete {};
using StudioRecordingStatus =
    std::variant<StudioStatusInProgress, StudioStatusNeedsRemux, StudioStatusFailed, StudioStatusComplete>;

// A recorded cursor's image file, resolved inside the recording folder, and
// its click point as fractions of the image.
struct CursorImage {
  std::filesystem::path path;
  XY64 hotspot;
};

struct MultipleSegments {
  std::vector<MultipleSegment> segments;
  Cursors cursors = CursorMetaMap{};
  std::optional<StudioRecordingStatus> status;

  // The image and hotspot of a cursor id; none for the older cursor table, an
  // unknown id, or an image path that would leave the recording folder.
  std::optional<CursorImage> get_cursor_image(const RecordingMeta& meta, std::string_view cursor_id) const;
};

using StudioRecordingMeta = std::variant<SingleSegment, MultipleSegments>;

// The ids of the recording's cursors whose shape is the plain arrow of either
// family; empty for a single segment or a cursor table in the older form.
CursorIdSet pointer_cursor_ids(const StudioRecordingMeta& studio);

struct InstantInProgress {
  bool recording = false;
};
struct InstantFailed {
  std::string error;
};
struct InstantComplete {
  std::uint32_t fps = 0;
  std::optional<std::uint32_t> sample_rate;
};
using InstantRecordingMeta = std::variant<InstantInProgress, InstantFailed, InstantComplete>;

// Studio holds its record through an owning pointer; never null.
using RecordingMetaInner = std::variant<std::shared_ptr<StudioRecordingMeta>, InstantRecordingMeta>;

enum class RecordingPlatform { MacOS, Windows, Linux };

struct RecordingMeta {
  std::optional<RecordingPlatform> platform;
  std::filesystem::path project_path;  // set by the loader, never written
  std::string pretty_name;
  std::optional<SharingMeta> sharing;
  RecordingMetaInner inner;
  std::optional<UploadMeta> upload;

  const StudioRecordingMeta* studio() const {
    const auto* p = std::get_if<std::shared_ptr<StudioRecordingMeta>>(&inner);
    return p != nullptr ? p->get() : nullptr;
  }
  const InstantRecordingMeta* instant() const { return std::get_if<InstantRecordingMeta>(&inner); }

  // Reads "recording-meta.json" of a recording folder and sets project_path to
  // the folder. The error's display text describes the failure (a missing or
  // unreadable file, one that is not a regular file or is over 256 MiB,
  // invalid JSON, a document that fits no form).
  static Result<RecordingMeta> load_for_project(const std::filesystem::path& folder);

  // Writes the document into project_path atomically: a temporary file in the
  // folder, flushed, renamed over "recording-meta.json". Text that is not
  // UTF-8 or would not load again is not written. A failed save leaves the
  // existing document as it was and removes the temporary file.
  Status save_for_project() const;

  // Reads the document text as written (no folder bound, no path rewriting).
  static Result<RecordingMeta> from_json(std::string_view text);
  // The document text in the indented form of the file.
  Result<std::string> to_json() const;

  // A file reference of the document resolved inside the recording folder;
  // a reference that could leave the folder (absolute, "..") is an error.
  Result<std::filesystem::path> resolve(std::string_view relative) const;
  // The finished video: "output/result.mp4" (studio), "content/output.mp4" (instant).
  std::filesystem::path output_path() const;
};

}  // namespace rix::project
