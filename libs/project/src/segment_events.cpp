// The per-segment event files of a studio recording, found and loaded from
// the recording's metadata.

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <vector>

#include "rix/project/meta.h"

namespace rix::project {
namespace {

constexpr double kShortCursorRunMs = 1000.0;

// The folder part of a relative path: trailing "." components dropped, then
// the file name; none for the empty path.
std::optional<std::string> folder_of(std::string_view path) {
  if (path.empty()) return std::nullopt;
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  while (!parts.empty() && parts.back() == ".") parts.pop_back();
  if (!parts.empty()) parts.pop_back();
  std::string folder = path.starts_with('/') ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) folder += '/';
    folder += parts[i];
  }
  return folder;
}

std::string join(const std::string& folder, std::string_view name) {
  if (folder.empty() || folder.ends_with('/')) return folder + std::string(name);
  return folder + "/" + std::string(name);
}

bool exists_in(const RecordingMeta& meta, const std::string& relative) {
  auto path = meta.resolve(relative);
  std::error_code ec;
  return path && std::filesystem::exists(*path, ec);
}

// These two lines go to standard error, not to the log: the editor reports
// them while opening a recording and carries on with empty events.
void report(const char* what, const Error& error) {
  std::fprintf(stderr, "Failed to load %s data: %s\n", what, error.display().c_str());
  std::fflush(stderr);
}

}  // namespace

Result<std::optional<std::filesystem::path>> MultipleSegment::keyboard_file(const RecordingMeta& meta) const {
  if (keyboard) return std::optional(RIX_TRY(meta.resolve(*keyboard)));
  const auto folder = folder_of(display.path);
  if (!folder) return std::nullopt;
  for (const auto* name : {"keyboard.bin", "keyboard.json"}) {
    const auto candidate = join(*folder, name);
    if (exists_in(meta, candidate)) return std::optional(RIX_TRY(meta.resolve(candidate)));
  }
  return std::nullopt;
}

KeyboardEvents MultipleSegment::keyboard_events(const RecordingMeta& meta) const {
  const auto file = keyboard_file(meta);
  if (file && !*file) return {};
  auto events = file ? KeyboardEvents::load_from_file(**file) : Result<KeyboardEvents>(std::unexpected(file.error()));
  if (!events) {
    report("keyboard", events.error());
    return {};
  }
  return std::move(*events);
}

CursorEvents MultipleSegment::cursor_events(const RecordingMeta& meta) const {
  if (!cursor) return {};
  auto path = meta.resolve(*cursor);
  auto events = path ? CursorEvents::load_from_file(*path) : Result<CursorEvents>(std::unexpected(path.error()));
  if (!events) {
    report("cursor", events.error());
    return {};
  }
  const StudioRecordingMeta* studio = meta.studio();
  const CursorIdSet pointers = studio != nullptr ? pointer_cursor_ids(*studio) : CursorIdSet{};
  events->stabilize_short_lived_cursor_shapes(pointers.empty() ? nullptr : &pointers, kShortCursorRunMs);
  return std::move(*events);
}

CursorIdSet pointer_cursor_ids(const StudioRecordingMeta& studio) {
  CursorIdSet ids;
  const auto* multi = std::get_if<MultipleSegments>(&studio);
  if (multi == nullptr) return ids;
  const auto* table = std::get_if<CursorMetaMap>(&multi->cursors);
  if (table == nullptr) return ids;
  for (const auto& [id, cursor] : *table) {
    if (!cursor.shape) continue;
    const auto shape = CursorShape::parse(*cursor.shape);
    if (shape && shape->is_arrow()) ids.insert(id);
  }
  return ids;
}

}  // namespace rix::project
