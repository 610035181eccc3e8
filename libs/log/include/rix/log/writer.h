#pragma once
// The non-blocking line writer behind the log file and the diagnostics
// journal. Callers hand it whole lines and never wait: lines go through a
// queue of 128,000 lines to one background thread ("log-writer"), which writes
// each to its destination. When the queue is full the newest line is dropped
// and counted.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "rix/base/error.h"
#include "rix/log/log.h"

namespace rix::log {

// Where the writer thread puts lines. Called only on the writer thread.
class LineDestination {
 public:
  virtual ~LineDestination() = default;
  virtual void write_line(std::string_view line) = 0;  // the line includes its '\n'
  virtual void flush() {}
};

class NonBlockingWriter {
 public:
  static constexpr std::size_t kDefaultCapacity = 128'000;

  explicit NonBlockingWriter(std::size_t capacity = kDefaultCapacity);
  ~NonBlockingWriter();  // drains what is queued, then stops the thread
  NonBlockingWriter(const NonBlockingWriter&) = delete;
  NonBlockingWriter& operator=(const NonBlockingWriter&) = delete;

  // Queues one line for the destination; false (and counted) when full.
  bool try_write(std::shared_ptr<LineDestination> dest, std::string line);
  // Waits until everything queued before the call has been written.
  void flush();
  // Lines dropped so far. Shared so that others (the journal) can report it.
  std::uint64_t dropped() const { return dropped_->load(std::memory_order_relaxed); }
  std::shared_ptr<const std::atomic<std::uint64_t>> drop_counter() const { return dropped_; }

  // Stops the writer thread from taking lines (for tests of a stalled sink)
  // until resume().
  void pause_for_test();
  void resume_for_test();

 private:
  void run();
  struct Item {
    std::shared_ptr<LineDestination> dest;
    std::string line;
  };
  std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable idle_cv_;
  std::deque<Item> queue_;
  std::uint64_t enqueued_ = 0;
  std::uint64_t written_ = 0;
  bool stopping_ = false;
  bool paused_ = false;
  std::shared_ptr<std::atomic<std::uint64_t>> dropped_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::thread thread_;
};

// A file opened for appending (created with mode 0600 when missing).
class FileDestination : public LineDestination {
 public:
  static Result<std::shared_ptr<FileDestination>> open(const std::string& path);
  ~FileDestination() override;
  void write_line(std::string_view line) override;
  void flush() override;
  const std::string& path() const { return path_; }

 private:
  FileDestination(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_;
};

// A sink that formats events as
// "2026-12-17T19:22:50.123456Z  INFO target: message key=value" and hands them
// to a writer.
class WriterSink : public Sink {
 public:
  WriterSink(std::shared_ptr<NonBlockingWriter> writer, std::shared_ptr<LineDestination> dest)
      : writer_(std::move(writer)), dest_(std::move(dest)) {}
  void write(const Event& event) override;
  void flush() override { writer_->flush(); }

 private:
  std::shared_ptr<NonBlockingWriter> writer_;
  std::shared_ptr<LineDestination> dest_;
};

// The plain-text line of an event (without the trailing newline).
std::string format_line(const Event& event);

}  // namespace rix::log
