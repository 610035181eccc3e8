#include "rix/utils/log_upload.h"

#include "rix/base/saturate.h"
#include "rix/base/utf8.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>

namespace rix::utils::log_upload {
namespace fs = std::filesystem;

namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The longest prefix of at most `limit` bytes that ends on a character boundary.
void truncate_to_boundary(std::string& text, std::size_t limit) {
  if (text.size() <= limit) return;
  std::size_t end = limit;
  while (end > 0 && is_continuation(text[end])) --end;
  text.resize(end);
}

bool is_log_candidate_name(std::string_view name, std::string_view log_file_name) {
  if (!name.starts_with(log_file_name) || !rix::utf8::is_valid(name)) return false;
  const std::string_view rest = name.substr(log_file_name.size());
  return std::all_of(rest.begin(), rest.end(), [](char c) { return (c >= '0' && c <= '9') || c == '-' || c == '.'; });
}

bool is_regular_no_follow(int dir_fd, const char* name) {
  struct stat st {};
  return ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

struct Part {
  std::string name;
  std::size_t budget;
};

struct ReadTail {
  std::uint64_t size = 0;
  std::string bytes;
};

// The last `budget` bytes of the open file (of the size it had when opened).
std::optional<ReadTail> read_tail_of(int fd, std::size_t budget) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  ReadTail out;
  out.size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t start = out.size > budget ? out.size - budget : 0;
  out.bytes.resize(static_cast<std::size_t>(out.size - start));
  std::size_t got = 0;
  while (got < out.bytes.size()) {
    const ssize_t n = ::pread(fd, out.bytes.data() + got, out.bytes.size() - got, static_cast<off_t>(start + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;  // the file shrank meanwhile
    got += static_cast<std::size_t>(n);
  }
  out.bytes.resize(got);
  return out;
}

std::optional<ReadTail> read_tail(const fs::path& path, std::size_t budget) {
  // Never follow a link, and never block on something swapped in for the file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  auto out = read_tail_of(fd, budget);
  ::close(fd);
  return out;
}

void append_part(LogBundle& bundle, const fs::path& folder, const Part& part) {
  auto tail = read_tail(folder / part.name, part.budget);
  if (!tail) {
    bundle.text += "\n--- " + part.name + ": unavailable ---\n";
    bundle.files.push_back({part.name, 0, 0, false, false});
    return;
  }
  const std::uint64_t bytes_read = tail->bytes.size();
  std::string_view raw = tail->bytes;
  if (tail->size > part.budget) {
    // Start at a whole line.
    const auto nl = raw.find('\n');
    raw = nl == std::string_view::npos ? std::string_view{} : raw.substr(nl + 1);
  }
  std::string text = rix::utf8::lossy(raw);
  truncate_to_boundary(text, part.budget);

  bundle.text += "\n--- " + part.name + " ---\n";
  if (tail->size > bytes_read) bundle.text += kCollectCutMarker;
  bundle.text += text;
  bundle.files.push_back({part.name, tail->size, bytes_read, tail->size > bytes_read, true});
}

}  // namespace

nlohmann::ordered_json LogFileCoverage::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["name"] = name;
  out["originalBytes"] = original_bytes;
  out["bytesRead"] = bytes_read;
  out["truncated"] = truncated;
  out["readable"] = readable;
  return out;
}

nlohmann::ordered_json LogBundle::coverage_json() const {
  nlohmann::ordered_json files_json = nlohmann::ordered_json::array();
  for (const auto& f : files) files_json.push_back(f.to_json());
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["files"] = std::move(files_json);
  out["directoryEntriesScanned"] = directory_entries_scanned;
  out["directoryAvailable"] = directory_available;
  return out;
}

LogBundle collect(const fs::path& folder, std::string_view log_file_name) {
  LogBundle bundle;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    bundle.text = kDirectoryUnavailable;
    return bundle;
  }
  bundle.directory_available = true;
  const int dir_fd = ::dirfd(dir);

  std::vector<std::string> candidates;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) saturating_increment(bundle.directory_entries_scanned);  // the failed entry counts too
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    saturating_increment(bundle.directory_entries_scanned);
    if (!is_log_candidate_name(name, log_file_name)) continue;
    // The listing's own type; ask without following links when it has none.
    const bool regular =
        entry->d_type == DT_REG || (entry->d_type == DT_UNKNOWN && is_regular_no_follow(dir_fd, entry->d_name));
    if (regular) candidates.emplace_back(name);
  }

  std::sort(candidates.begin(), candidates.end(), std::greater<>());
  if (candidates.size() > kMaxLogFiles) candidates.resize(kMaxLogFiles);

  std::vector<Part> parts;
  for (auto& name : candidates) parts.push_back({std::move(name), kLogFilesBudget / candidates.size()});
  for (const auto suffix : {kPreviousJournalSuffix, kCurrentJournalSuffix}) {
    std::string name = std::string(log_file_name) + std::string(suffix);
    if (is_regular_no_follow(dir_fd, name.c_str())) parts.push_back({std::move(name), kJournalBudget});
  }
  ::closedir(dir);

  for (const auto& part : parts) {
    append_part(bundle, folder, part);
    if (!part.name.ends_with(".jsonl")) bundle.logs_end = bundle.text.size();
  }
  if (bundle.files.empty()) bundle.text += kNoLogFiles;
  return bundle;
}

std::size_t bound_tail(std::string& text, std::size_t limit) {
  if (text.size() <= limit) return 0;
  const std::size_t keep = limit >= kTailCutMarker.size() ? limit - kTailCutMarker.size() : 0;
  std::size_t pos = text.size() - keep;
  while (pos < text.size() && is_continuation(text[pos])) ++pos;
  const std::size_t nl = text.find('\n', pos);
  const std::size_t removed = nl == std::string::npos ? text.size() : nl + 1;
  text.erase(0, removed);
  if (limit >= kTailCutMarker.size()) text.insert(0, kTailCutMarker);
  return removed;
}

}  // namespace rix::utils::log_upload
