#include "rix/decoder/avassetreader/reader_permits.h"

namespace rix::decoder::avassetreader {

ReaderPermit& ReaderPermit::operator=(ReaderPermit&& o) noexcept {
  if (this != &o) {
    release();
    owner_ = std::move(o.owner_);
  }
  return *this;
}

void ReaderPermit::release() {
  if (auto owner = std::move(owner_)) owner->give_back();
}

std::optional<ReaderPermit> ReaderPermits::try_acquire() {
  std::lock_guard lock(mutex_);
  if (available_ == 0) return std::nullopt;
  --available_;
  return ReaderPermit(shared_from_this());
}

std::optional<ReaderPermit> ReaderPermits::acquire_for(std::chrono::steady_clock::duration limit) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait_for(lock, limit, [&] { return available_ > 0; })) return std::nullopt;
  --available_;
  return ReaderPermit(shared_from_this());
}

std::size_t ReaderPermits::available() const {
  std::lock_guard lock(mutex_);
  return available_;
}

void ReaderPermits::give_back() {
  {
    std::lock_guard lock(mutex_);
    ++available_;
  }
  cv_.notify_one();
}

const std::shared_ptr<ReaderPermits>& video_reader_permits() {
  static const auto permits = std::make_shared<ReaderPermits>(kVideoReaderPermits);
  return permits;
}

}  // namespace rix::decoder::avassetreader
