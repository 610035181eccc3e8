#include "rix/utils/disk_space.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rix/base/env.h"
#include "rix/base/saturate.h"

namespace rix::utils::disk_space {

namespace {

bool has_zero_byte(const std::filesystem::path& p) { return p.native().find('\0') != std::string::npos; }

// The nearest ancestor of the path (itself included) whose status can be read.
std::filesystem::path nearest_existing(const std::filesystem::path& path) {
  std::filesystem::path p = path;
  while (!p.empty()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) return p;
    std::filesystem::path parent = p.parent_path();
    if (parent == p) break;
    p = std::move(parent);
  }
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : tmp;
}

// What an entry's own status says it is.
enum class Kind { File, Folder, Other, Vanished };

ListedKind listed_kind(unsigned char d_type) {
  switch (d_type) {
    case DT_REG: return ListedKind::File;
    case DT_DIR: return ListedKind::Folder;
    case DT_UNKNOWN: return ListedKind::Unknown;
    default: return ListedKind::Other;
  }
}

struct EntryInfo {
  Kind kind = Kind::Other;
  std::uint64_t size = 0;
};

// The entry's own status (links are not followed). A vanished entry is an
// error unless the caller tolerates it.
Result<EntryInfo> inspect(const std::filesystem::path& entry, bool tolerate_vanished) {
  struct stat st {};
  if (::lstat(entry.c_str(), &st) != 0) {
    if (tolerate_vanished && errno == ENOENT) return EntryInfo{Kind::Vanished, 0};
    return std::unexpected(errno_error(entry.string()));
  }
  if (S_ISREG(st.st_mode)) return EntryInfo{Kind::File, static_cast<std::uint64_t>(st.st_size)};
  if (S_ISDIR(st.st_mode)) return EntryInfo{Kind::Folder, 0};
  return EntryInfo{Kind::Other, 0};
}

}  // namespace

Result<std::vector<ListedEntry>> read_folder(const std::filesystem::path& folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
  if (!dir) return std::unexpected(errno_error(folder.string()));
  std::vector<ListedEntry> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(errno_error(folder.string()));
      break;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.push_back({std::string(name), listed_kind(entry->d_type)});
  }
  return names;
}

Result<std::uint64_t> free_bytes_for_path(const std::filesystem::path& path) {
  if (has_zero_byte(path)) return fail("path contains an interior nul byte");
  const std::filesystem::path target = nearest_existing(path);
  struct statvfs vfs {};
  if (::statvfs(target.c_str(), &vfs) != 0) return std::unexpected(errno_error(target.string()));
  const std::uint64_t unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
  const std::uint64_t blocks = vfs.f_bavail;
  return saturating_mul(blocks, unit);
}

Result<RecordingStorage> recording_storage(const std::filesystem::path& folder) {
  std::uint64_t total = 0;
  std::vector<std::filesystem::path> stack{folder};
  while (!stack.empty()) {
    const std::filesystem::path current = std::move(stack.back());
    stack.pop_back();
    const auto listed = RIX_TRY(read_folder(current));
    for (const ListedEntry& item : listed) {
      if (item.kind == ListedKind::Other) continue;
      const auto entry = current / item.name;
      const EntryInfo info = RIX_TRY(inspect(entry, false));
      if (info.kind == Kind::File) total = saturating_add<std::uint64_t>(total, info.size);
      if (info.kind == Kind::Folder) stack.push_back(entry);
    }
  }
  const std::uint64_t available = RIX_TRY(free_bytes_for_path(folder));
  return RecordingStorage{available, total};
}

std::optional<std::uint64_t> segment_number(std::string_view name) {
  constexpr std::string_view kPrefix = "segment_";
  constexpr std::string_view kSuffix = ".m4s";
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return std::nullopt;
  if (name.size() < kPrefix.size() + kSuffix.size()) return std::nullopt;
  return rix::env::parse_unsigned(name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size()));
}

Result<RecordingStorage> RecordingStorageMonitor::sample(const std::filesystem::path& folder) {
  std::uint64_t total = 0;
  std::vector<std::filesystem::path> stack{folder};
  while (!stack.empty()) {
    const std::filesystem::path current = std::move(stack.back());
    stack.pop_back();
    const auto cached_it = cache_.find(current);
    const bool is_cached = cached_it != cache_.end();
    const SegmentFolderCache cached = is_cached ? cached_it->second : SegmentFolderCache{};

    std::uint64_t segment_bytes = 0;
    std::uint64_t other_bytes = 0;
    bool measured_segment = false;
    std::uint64_t highest = 0;
    std::uint64_t highest_size = 0;

    const auto listed = RIX_TRY(read_folder_(current));
    for (const ListedEntry& item : listed) {
      if (item.kind == ListedKind::Other) continue;
      const std::optional<std::uint64_t> number = segment_number(item.name);
      // Completed segments are counted from the cache without measuring them
      // again. When the listing does not say what an entry is, its status is
      // read to learn that, but a cached segment still adds nothing here.
      const bool completed = number && cached.has_last && *number <= cached.last_index;
      if (completed && item.kind == ListedKind::File) continue;
      const auto entry = current / item.name;
      const EntryInfo info = RIX_TRY(inspect(entry, true));
      if (info.kind == Kind::Folder) stack.push_back(entry);
      if (info.kind != Kind::File || completed) continue;
      if (!number) {
        other_bytes = saturating_add<std::uint64_t>(other_bytes, info.size);
        continue;
      }
      segment_bytes = saturating_add<std::uint64_t>(segment_bytes, info.size);
      if (!measured_segment || *number >= highest) {
        highest = *number;
        highest_size = info.size;
      }
      measured_segment = true;
    }

    const std::uint64_t previous = cached.bytes;
    total = saturating_add<std::uint64_t>(
        total, saturating_add<std::uint64_t>(previous, saturating_add<std::uint64_t>(segment_bytes, other_bytes)));

    if (measured_segment && (cache_.size() < kMaxCachedFolders || is_cached)) {
      // The highest-numbered segment may still be growing: it is measured
      // again next time, every older one is counted from here on.
      cache_[current] = SegmentFolderCache{
          .has_last = highest != 0,
          .last_index = saturating_sub<std::uint64_t>(highest, 1),
          .bytes = saturating_add<std::uint64_t>(saturating_sub<std::uint64_t>(segment_bytes, highest_size), previous),
      };
    }
  }
  const std::uint64_t available = RIX_TRY(free_bytes_for_path(folder));
  return RecordingStorage{available, total};
}

}  // namespace rix::utils::disk_space
