#include "diagnostics/bundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "rix/base/env.h"
#include "rix/log/log.h"
#include "store/app_data_dir.h"

namespace rix::rora::diagnostics {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "rix_rora::diagnostics";
constexpr std::string_view kPrefix = "rix-diagnostic-";
constexpr std::string_view kSuffix = ".json";

std::atomic<std::uint64_t> report_counter{0};

Status write_all(const fs::path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(std::strerror(errno));
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int e = n < 0 ? errno : EIO;
      ::close(fd);
      return fail(std::strerror(e));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) return fail(std::strerror(errno));
  return {};
}

// The time a report file stands for: the seconds in its name when they look
// like a Unix time of at least 10 digits, else its modification time, else 0.
std::uint64_t report_time(const fs::directory_entry& entry, std::string_view name) {
  const std::string_view rest = name.substr(kPrefix.size());
  const std::string_view piece = rest.substr(0, rest.find('-'));
  if (piece.size() >= 10)
    if (auto seconds = env::parse_unsigned(piece)) return *seconds;
  struct stat st {};
  if (::lstat(entry.path().c_str(), &st) == 0 && st.st_mtim.tv_sec > 0)
    return static_cast<std::uint64_t>(st.st_mtim.tv_sec);
  return 0;
}

void prune(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  std::vector<std::pair<std::uint64_t, std::string>> reports;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix) || name.size() < kPrefix.size() + kSuffix.size())
      continue;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    reports.emplace_back(report_time(*it, name), name);
  }
  std::sort(reports.begin(), reports.end(),
            [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second > b.second; });
  for (std::size_t i = kKeptReports; i < reports.size(); ++i) {
    std::error_code rm_ec;
    if (!fs::remove(folder / reports[i].second, rm_ec) && rm_ec)
      log::warn(kTarget, fmt::format("pruning an old diagnostic report: {}", rm_ec.message()),
                {{"file", reports[i].second}});
  }
}

nlohmann::ordered_json texts_of(const nlohmann::ordered_json& report, const char* list, const char* key) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  const auto it = report.find(list);
  if (it == report.end() || !it->is_array()) return out;
  for (const auto& entry : *it)
    if (entry.is_object())
      if (const auto text = entry.find(key); text != entry.end() && text->is_string()) out.push_back(*text);
  return out;
}

}  // namespace

fs::path diagnostics_dir() { return store::app_data_dir() / "diagnostics"; }

Result<fs::path> save_report(const nlohmann::ordered_json& report) { return save_report_in(diagnostics_dir(), report); }

Result<fs::path> save_report_in(const fs::path& folder, const nlohmann::ordered_json& report) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return failf("Failed to create the diagnostics folder: {}", ec.message());

  std::string text;
  try {
    text = report.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return failf("Failed to serialize the report: {}", e.what());
  }

  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());
  const fs::path path =
      folder / fmt::format("{}{}-{}-{}{}", kPrefix, seconds, ::getpid(), report_counter.fetch_add(1), kSuffix);
  if (auto written = write_all(path, text); !written)
    return failf("Failed to write {}: {}", path.string(), written.error().message());

  prune(folder);
  return path;
}

nlohmann::ordered_json summarize_report(const nlohmann::ordered_json& report) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  const bool is_object = report.is_object();
  auto member = [&](const char* key) -> nlohmann::ordered_json {
    if (!is_object) return nullptr;
    const auto it = report.find(key);
    return it == report.end() ? nlohmann::ordered_json(nullptr) : *it;
  };
  out["system"] = member("system");
  out["cameras"] = is_object ? texts_of(report, "cameras", "displayName") : nlohmann::ordered_json::array();
  out["microphones"] = is_object ? texts_of(report, "microphones", "name") : nlohmann::ordered_json::array();
  out["permissions"] = member("permissions");
  return out;
}

}  // namespace rix::rora::diagnostics
