#pragma once
// Files behind the background log writer: the log file, the size-bounded
// journal file pair of the diagnostics journal, and the routing writer that
// sends each line to one of them. All of them are written only on the
// background writer's thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "rix/base/error.h"
#include "rix/log/writer.h"

namespace rix::utils::diagnostic_writer {

inline constexpr std::string_view kRecordPrefix = "RIX_DIAGNOSTIC ";
inline constexpr std::size_t kMaxRecordBytes = 4096;
inline constexpr std::uint64_t kRotationBytes = 2'250'000;
inline constexpr std::string_view kCurrentSuffix = ".diagnostic-current.jsonl";
inline constexpr std::string_view kPreviousSuffix = ".diagnostic-previous.jsonl";

// Journal writes that failed or were refused in this process.
std::uint64_t write_failures();

// Writes all bytes, retrying on interruption; a write that writes nothing is
// an error.
Status write_all(int fd, std::string_view bytes, std::string_view what);

// The journal file pair: records are appended to the current file, which
// becomes the previous one when a write would take it past 2,250,000 bytes.
// The first failure disables it for the rest of the process.
class Journal {
 public:
  Journal(std::filesystem::path current, std::filesystem::path previous);
  ~Journal();
  Journal(Journal&& other) noexcept;
  Journal& operator=(Journal&&) = delete;
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Appends one record (at most 4096 bytes) and returns its length.
  Result<std::size_t> write(std::string_view record);

  bool disabled() const { return disabled_; }
  std::uint64_t size() const { return size_; }
  const std::filesystem::path& current_path() const { return current_; }
  const std::filesystem::path& previous_path() const { return previous_; }

 private:
  Status open_current();
  Status rotate();
  void close_file();
  std::filesystem::path current_;
  std::filesystem::path previous_;
  std::uint64_t size_ = 0;
  int fd_ = -1;
  bool disabled_ = false;
};

// The log file of ordinary log lines: opened for appending, created with mode
// 0600, never through a symbolic link.
class LogFile final : public rix::log::LineDestination {
 public:
  static Result<std::shared_ptr<LogFile>> open(const std::filesystem::path& path);
  ~LogFile() override;
  Result<std::size_t> write(std::string_view line);
  void write_line(std::string_view line) override { (void)write(line); }
  const std::filesystem::path& path() const { return path_; }

 private:
  LogFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::filesystem::path path_;
  int fd_;
};

// Sends journal lines (those starting "RIX_DIAGNOSTIC ") to the journal and
// every other line to the log file. A journal record never reaches the log.
class LogJournalWriter final : public rix::log::LineDestination {
 public:
  LogJournalWriter(std::shared_ptr<LogFile> log, Journal journal)
      : log_(std::move(log)), journal_(std::move(journal)) {}
  // The bytes taken: a journal line always counts as taken (its failures are
  // counted in write_failures()); a log line returns the log file's error.
  Result<std::size_t> write(std::string_view line);
  void write_line(std::string_view line) override { (void)write(line); }
  const Journal& journal() const { return journal_; }

 private:
  std::shared_ptr<LogFile> log_;
  Journal journal_;
};

}  // namespace rix::utils::diagnostic_writer
