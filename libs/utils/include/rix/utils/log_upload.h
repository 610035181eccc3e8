#pragma once
// The log-upload bundle: the recent log files and both diagnostics journals of
// the log folder gathered into one text with a record of what was read
// (`collect`), and the cut of a text down to its newest lines (`bound_tail`).
// The application redacts the bundle and fits it into the upload.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace rix::utils::log_upload {

// Budget of the log files of a bundle, shared equally by the files read.
inline constexpr std::size_t kLogFilesBudget = 524'288;
// Budget of each diagnostics journal file (the journal's own size limit).
inline constexpr std::size_t kJournalBudget = 2'250'000;
inline constexpr std::size_t kMaxLogFiles = 2;

inline constexpr std::string_view kCollectCutMarker = "[Earlier log bytes omitted]\n";
inline constexpr std::string_view kTailCutMarker = "[Earlier bytes omitted to fit the upload budget]\n";
inline constexpr std::string_view kDirectoryUnavailable = "Log directory is unavailable.\n";
inline constexpr std::string_view kNoLogFiles = "No matching log files were found.\n";
inline constexpr std::string_view kPreviousJournalSuffix = ".diagnostic-previous.jsonl";
inline constexpr std::string_view kCurrentJournalSuffix = ".diagnostic-current.jsonl";

// What was read of one file of the bundle.
struct LogFileCoverage {
  std::string name;
  std::uint64_t original_bytes = 0;  // size when opened (0 if unreadable)
  std::uint64_t bytes_read = 0;
  bool truncated = false;  // the size exceeds the bytes read
  bool readable = false;

  // {"name", "originalBytes", "bytesRead", "truncated", "readable"}
  nlohmann::ordered_json to_json() const;
  friend bool operator==(const LogFileCoverage&, const LogFileCoverage&) = default;
};

struct LogBundle {
  std::string text;
  std::vector<LogFileCoverage> files;
  // Offset in `text` after the last part that is not a journal (".jsonl"):
  // log files before it, journals after it.
  std::size_t logs_end = 0;
  std::uint64_t directory_entries_scanned = 0;  // saturating
  bool directory_available = false;

  // The coverage: {"files": [...], "directoryEntriesScanned", "directoryAvailable"}.
  nlohmann::ordered_json coverage_json() const;
};

// Reads the newest two log files named `log_file_name` followed by digits,
// "-" and "." only (each with half of the budget; one file gets all of it),
// then "<name>.diagnostic-previous.jsonl" and "<name>.diagnostic-current.jsonl",
// each as a part headed "\n--- <file> ---\n" and starting at a line. Symbolic
// links and other non-regular files are not read. Never fails.
LogBundle collect(const std::filesystem::path& folder, std::string_view log_file_name);

// Cuts `text` from the front at a line boundary so that it fits `limit`
// bytes, putting kTailCutMarker in front when the limit leaves room for it.
// Returns the number of bytes removed from the input.
std::size_t bound_tail(std::string& text, std::size_t limit);

}  // namespace rix::utils::log_upload
