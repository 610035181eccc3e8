#include "rix/log/writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <fmt/format.h>
#include "rix/base/file_io.h"

namespace rix::log {

NonBlockingWriter::NonBlockingWriter(std::size_t capacity) : capacity_(capacity) {
  thread_ = std::thread([this] {
    set_thread_name("log-writer");
    run();
  });
}

NonBlockingWriter::~NonBlockingWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    paused_ = false;
  }
  cv_.notify_all();
  thread_.join();
}

bool NonBlockingWriter::try_write(std::shared_ptr<LineDestination> dest, std::string line) {
  {
    // Held only to push or swap the queue, never while a line is written.
    std::lock_guard lock(mutex_);
    if (queue_.size() >= capacity_ || stopping_) {
      auto& d = *dropped_;
      std::uint64_t cur = d.load(std::memory_order_relaxed);
      while (cur != UINT64_MAX && !d.compare_exchange_weak(cur, cur + 1, std::memory_order_relaxed)) {
      }
      return false;
    }
    queue_.push_back(Item{std::move(dest), std::move(line)});
    ++enqueued_;
  }
  cv_.notify_one();
  return true;
}

void NonBlockingWriter::flush() {
  std::unique_lock lock(mutex_);
  const auto target = enqueued_;
  idle_cv_.wait(lock, [&] { return written_ >= target || (stopping_ && queue_.empty()); });
}

void NonBlockingWriter::pause_for_test() {
  std::lock_guard lock(mutex_);
  paused_ = true;
}

void NonBlockingWriter::resume_for_test() {
  {
    std::lock_guard lock(mutex_);
    paused_ = false;
  }
  cv_.notify_all();
}

void NonBlockingWriter::run() {
  std::deque<Item> batch;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return (!queue_.empty() && !paused_) || stopping_; });
      if (queue_.empty() && stopping_) {
        idle_cv_.notify_all();
        return;
      }
      batch.swap(queue_);
    }
    std::shared_ptr<LineDestination> last;
    for (auto& item : batch) {
      if (last && last != item.dest) last->flush();
      item.dest->write_line(item.line);
      last = item.dest;
    }
    if (last) last->flush();
    {
      std::lock_guard lock(mutex_);
      written_ += batch.size();
    }
    batch.clear();
    idle_cv_.notify_all();
  }
}

Result<std::shared_ptr<FileDestination>> FileDestination::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno_error(fmt::format("could not open log file {}", path)));
  return std::shared_ptr<FileDestination>(new FileDestination(path, fd));
}

FileDestination::~FileDestination() { ::close(fd_); }

void FileDestination::write_line(std::string_view line) {
  // A log line that cannot be written is lost, never retried.
  (void)io::write_all(fd_, line);
}

void FileDestination::flush() {}

std::string format_line(const Event& e) {
  const auto t = std::chrono::system_clock::to_time_t(e.time);
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(e.time.time_since_epoch()).count() % 1'000'000;
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z {:>5} {}: {}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, us, level_name(e.level), e.target, e.formatted());
}

void WriterSink::write(const Event& event) { writer_->try_write(dest_, format_line(event) + "\n"); }

}  // namespace rix::log
