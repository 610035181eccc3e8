#pragma once
// How much room is left on the volume of a path, and how much a recording
// folder already occupies. Callers apply their own thresholds.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rix/base/error.h"

namespace rix::utils::disk_space {

struct RecordingStorage {
  std::uint64_t available_bytes = 0;  // free for an ordinary user on the folder's volume
  std::uint64_t recording_bytes = 0;  // regular files under the folder, saturating
  friend bool operator==(const RecordingStorage&, const RecordingStorage&) = default;
};

// Free bytes for an unprivileged user on the volume that holds the path. A
// path that does not exist yet is measured at its nearest existing ancestor
// (the temporary folder when none exists). Errors: a path with a zero byte, a
// failing statvfs.
Result<std::uint64_t> free_bytes_for_path(const std::filesystem::path& path);

// Walks the folder (symbolic links and special files are neither followed nor
// counted) and measures the free space of its volume. The first file-system
// error ends the walk.
Result<RecordingStorage> recording_storage(const std::filesystem::path& folder);

// The fragmented writer's numbered media segments: "segment_" followed by an
// optional "+" and decimal digits (within 64 bits), then ".m4s".
std::optional<std::uint64_t> segment_number(std::string_view file_name);

// What a folder listing says an entry is. File systems that record no entry
// types in their folders answer Unknown: only the entry's own status tells.
enum class ListedKind { File, Folder, Other, Unknown };

struct ListedEntry {
  std::string name;
  ListedKind kind = ListedKind::Unknown;
};

// Lists one folder, "." and ".." left out.
using FolderReader = std::function<Result<std::vector<ListedEntry>>(const std::filesystem::path& folder)>;

// The system's folder listing (readdir), with the entry types it reports.
Result<std::vector<ListedEntry>> read_folder(const std::filesystem::path& folder);

struct SegmentFolderCache {
  bool has_last = false;         // at least one completed segment is cached
  std::uint64_t last_index = 0;  // highest segment number whose size is cached
  std::uint64_t bytes = 0;       // total size of the cached segments
};

// Measures a growing recording repeatedly without re-reading completed
// segments: per folder, segments up to the cached number are counted from the
// cache and only newer ones (and the newest, still growing one) are measured.
class RecordingStorageMonitor {
 public:
  static constexpr std::size_t kMaxCachedFolders = 256;

  explicit RecordingStorageMonitor(FolderReader reader = read_folder) : read_folder_(std::move(reader)) {}

  Result<RecordingStorage> sample(const std::filesystem::path& folder);

  std::size_t cached_folders() const { return cache_.size(); }
  // The cache entry of a folder, or nullptr.
  const SegmentFolderCache* cached(const std::filesystem::path& folder) const {
    const auto it = cache_.find(folder);
    return it == cache_.end() ? nullptr : &it->second;
  }

 private:
  FolderReader read_folder_;
  std::map<std::filesystem::path, SegmentFolderCache> cache_;
};

}  // namespace rix::utils::disk_space
