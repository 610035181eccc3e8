#include "rix/utils/diagnostic_writer.h"
#include "rix/base/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "operation_diagnostics_state.h"

namespace rix::utils::diagnostic_writer {
namespace {

constexpr std::string_view kNotRegular = "Diagnostic destination is not a regular file";

std::atomic<std::uint64_t> g_write_failures{0};

void count_write_failure() { saturating_increment(g_write_failures); }

// Passes when nothing is there or a regular file is (links not followed).
Status check_destination(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(errno_error(fmt::format("could not inspect {}", path.string())));
  }
  if (!S_ISREG(st.st_mode)) return fail(std::string(kNotRegular));
  return {};
}

// Opens for appending, creating with mode 0600; a symbolic link in the last
// component is refused, and so is anything that turns out not to be a regular
// file (O_NONBLOCK keeps a FIFO put there meanwhile from blocking the open).
Result<int> open_append_no_follow(const std::filesystem::path& path, std::string_view what,
                                  std::string_view not_regular) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0 && errno != ELOOP)
    return std::unexpected(errno_error(fmt::format("could not open {} {}", what, path.string())));
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    return fail(std::string(not_regular));
  }
  return fd;
}

}  // namespace

std::uint64_t write_failures() { return g_write_failures.load(std::memory_order_relaxed); }

Status write_all(int fd, std::string_view bytes, std::string_view what) {
  if (const int err = io::write_all(fd, bytes))
    return std::unexpected(errno_error(fmt::format("could not write {}", what), err));
  return {};
}

Journal::Journal(std::filesystem::path current, std::filesystem::path previous)
    : current_(std::move(current)), previous_(std::move(previous)) {}

Journal::~Journal() { close_file(); }

Journal::Journal(Journal&& other) noexcept
    : current_(std::move(other.current_)),
      previous_(std::move(other.previous_)),
      size_(other.size_),
      fd_(std::exchange(other.fd_, -1)),
      disabled_(other.disabled_) {}

void Journal::close_file() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Status Journal::open_current() {
  RIX_TRY(check_destination(current_));
  fd_ = RIX_TRY(open_append_no_follow(current_, "diagnostic journal", kNotRegular));
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return std::unexpected(errno_error("could not read the journal's size"));
  size_ = static_cast<std::uint64_t>(st.st_size);
  // A record left without its line feed by an earlier run must not run into
  // the first record of this one.
  if (size_ >= 1 && size_ < kRotationBytes) {
    RIX_TRY(write_all(fd_, "\n", "the diagnostic journal"));
    size_ += 1;
  }
  return {};
}

Status Journal::rotate() {
  close_file();
  RIX_TRY(check_destination(previous_));
  if (::unlink(previous_.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(errno_error("could not remove the previous diagnostic journal"));
  if (::rename(current_.c_str(), previous_.c_str()) != 0)
    return std::unexpected(errno_error("could not rotate the diagnostic journal"));
  return open_current();
}

Result<std::size_t> Journal::write(std::string_view record) {
  if (disabled_) return fail("Diagnostic journal is unavailable");
  if (record.size() > kMaxRecordBytes) return fail("Diagnostic record exceeded its size limit");
  auto result = [&]() -> Status {
    if (fd_ < 0) RIX_TRY(open_current());
    if (size_ + record.size() > kRotationBytes) RIX_TRY(rotate());
    return write_all(fd_, record, "the diagnostic journal");
  }();
  if (!result) {
    disabled_ = true;
    close_file();
    return std::unexpected(std::move(result).error());
  }
  size_ = saturating_add<std::uint64_t>(size_, record.size());
  return record.size();
}

Result<std::shared_ptr<LogFile>> LogFile::open(const std::filesystem::path& path) {
  const int fd = RIX_TRY(open_append_no_follow(
      path, "log file", fmt::format("could not open log file {}: not a regular file", path.string())));
  return std::shared_ptr<LogFile>(new LogFile(path, fd));
}

LogFile::~LogFile() { ::close(fd_); }

Result<std::size_t> LogFile::write(std::string_view line) {
  RIX_TRY(write_all(fd_, line, "the log file"));
  return line.size();
}

Result<std::size_t> LogJournalWriter::write(std::string_view line) {
  if (line.size() >= kRecordPrefix.size() && line.starts_with(kRecordPrefix)) {
    if (line.size() > kMaxRecordBytes || !journal_.write(line)) count_write_failure();
    return line.size();
  }
  return log_->write(line);
}

}  // namespace rix::utils::diagnostic_writer
