#pragma once
// The process-wide limit on open asset readers: a counting semaphore of 16
// permits; every open reader holds one and gives it back when it is dropped.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

namespace rix::decoder::avassetreader {

class ReaderPermits;

class ReaderPermit {
 public:
  ReaderPermit() = default;
  explicit ReaderPermit(std::shared_ptr<ReaderPermits> owner) : owner_(std::move(owner)) {}
  ReaderPermit(ReaderPermit&& o) noexcept : owner_(std::move(o.owner_)) {}
  ReaderPermit& operator=(ReaderPermit&& o) noexcept;
  ~ReaderPermit() { release(); }
  bool held() const { return owner_ != nullptr; }

 private:
  void release();
  std::shared_ptr<ReaderPermits> owner_;
};

class ReaderPermits : public std::enable_shared_from_this<ReaderPermits> {
 public:
  explicit ReaderPermits(std::size_t count) : available_(count) {}
  std::optional<ReaderPermit> try_acquire();
  std::optional<ReaderPermit> acquire_for(std::chrono::steady_clock::duration limit);
  std::size_t available() const;

 private:
  friend class ReaderPermit;
  void give_back();
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::size_t available_;
};

inline constexpr std::size_t kVideoReaderPermits = 16;

// VIDEO_READER_PERMITS: the process's semaphore, made on first use.
const std::shared_ptr<ReaderPermits>& video_reader_permits();

}  // namespace rix::decoder::avassetreader
