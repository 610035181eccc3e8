// Loading and saving "recording-meta.json". A save writes the whole text to a
// temporary file in the recording folder, flushes it and renames it over the
// document, so a reader sees the old document or the new one, never a part.

#include "rix/project/meta.h"

#include <algorithm>

#include "folder_file.h"
#include "rix/project/meta_json.h"
#include "rix/project/relative_path.h"

namespace rix::project {
namespace {

constexpr std::string_view kMetaFile = "recording-meta.json";

Result<std::string> read_text(const std::filesystem::path& file) {
  auto text = folder_file::read_regular(file);
  if (!text) return fail(std::move(text.error().text));
  if (!json::valid_utf8(*text)) return fail("stream did not contain valid UTF-8");
  return std::move(*text);
}

void shorten(std::string& path) { path = relative_to_recording_folder(path); }
void shorten(std::optional<std::string>& path) {
  if (path) shorten(*path);
}
template <typename Track>
void shorten_track(std::optional<Track>& track) {
  if (track) shorten(track->path);
}

// Stored track paths written on another machine are cut back to paths
// relative to the folder; keyboard paths and older-form cursor images stay.
void shorten_paths(RecordingMeta& meta) {
  auto* studio = std::get_if<std::shared_ptr<StudioRecordingMeta>>(&meta.inner);
  if (studio == nullptr || !*studio) return;
  if (auto* single = std::get_if<SingleSegment>(studio->get())) {
    shorten(single->display.path);
    shorten_track(single->camera);
    shorten_track(single->audio);
    shorten(single->cursor);
    return;
  }
  auto& multi = std::get<MultipleSegments>(**studio);
  for (auto& segment : multi.segments) {
    shorten(segment.display.path);
    shorten_track(segment.camera);
    shorten_track(segment.mic);
    shorten_track(segment.system_audio);
    shorten(segment.cursor);
  }
  if (auto* images = std::get_if<CursorMetaMap>(&multi.cursors)) {
    for (auto& [id, cursor] : *images) shorten(cursor.image_path);
  }
}

}  // namespace

json::Read<std::string> RelativePathText::read(json::Source& s) {
  if (RIX_TRY(s.peek()) != json::Kind::String) return std::unexpected(s.invalid_type("a relative path"));
  return s.string();
}

json::Read<std::string> CursorShapeText::read(json::Source& s) {
  if (RIX_TRY(s.peek()) != json::Kind::String) return std::unexpected(s.invalid_type("a string"));
  std::string text = RIX_TRY(s.string());
  if (auto shape = CursorShape::parse(text); !shape) return json::read_error(shape.error().display());
  return text;
}

Result<RecordingMeta> RecordingMeta::from_json(std::string_view text) { return json::from_str<RecordingMeta>(text); }

Result<std::string> RecordingMeta::to_json() const { return json::to_string(*this); }

Result<RecordingMeta> RecordingMeta::load_for_project(const std::filesystem::path& folder) {
  const std::string text = RIX_TRY(read_text(folder / kMetaFile));
  RecordingMeta meta = RIX_TRY(from_json(text));
  meta.project_path = folder;
  shorten_paths(meta);
  return meta;
}

Status RecordingMeta::save_for_project() const {
  // A time that is not finite is written as null where its reader needs a
  // number: such text is not saved, or the recording would no longer open.
  const std::string text = RIX_TRY(json::to_file_text(*this, "recording metadata"));
  using Fault = folder_file::FileError::Fault;
  auto replaced =
      folder_file::replace(project_path / kMetaFile, text, {.new_file_mode = 0600, .refuse_read_only = true});
  if (!replaced) {
    switch (replaced.error().fault) {
      case Fault::NotRegular: return fail("Recording metadata must be a regular file");
      case Fault::ReadOnly: return fail("Recording metadata is read-only");
      default: return fail(std::move(replaced.error().text));
    }
  }
  return {};
}

Result<std::filesystem::path> RecordingMeta::resolve(std::string_view relative) const {
  return resolve_in_folder(project_path, relative);
}

std::filesystem::path RecordingMeta::output_path() const {
  if (studio() != nullptr) return project_path / "output" / "result.mp4";
  return project_path / "content/output.mp4";
}

}  // namespace rix::project
