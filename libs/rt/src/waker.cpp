#include "rix/rt/waker.h"

#include <algorithm>

namespace rix::rt {

void WaitQueue::add(std::shared_ptr<Waker> waker) {
  // Waiters that gave up (a cancelled wait, a timed-out thread) stay queued
  // until pruned; pruning when the queue doubles keeps that amortised O(1).
  if (wakers_.size() >= prune_at_) {
    std::erase_if(wakers_, [](const auto& w) { return w->done(); });
    prune_at_ = std::max<std::size_t>(16, wakers_.size() * 2);
  }
  wakers_.push_back(std::move(waker));
}

void WaitQueue::wake_one() noexcept {
  while (!wakers_.empty()) {
    auto w = std::move(wakers_.front());
    wakers_.pop_front();
    if (w->wake()) return;
  }
}

void WaitQueue::wake_all() noexcept {
  auto all = std::move(wakers_);
  wakers_.clear();
  for (auto& w : all) w->wake();
}

bool ThreadWaker::wake() noexcept {
  std::lock_guard lock(mutex_);
  if (woken_) return false;
  woken_ = true;
  cv_.notify_one();
  return true;
}

bool ThreadWaker::done() const noexcept {
  std::lock_guard lock(mutex_);
  return woken_;
}

bool ThreadWaker::wait_until(std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::unique_lock lock(mutex_);
  if (deadline) {
    if (!cv_.wait_until(lock, *deadline, [&] { return woken_; })) return false;
  } else {
    cv_.wait(lock, [&] { return woken_; });
  }
  return true;
}

bool AsioWaker::wake() noexcept {
  std::move_only_function<void(std::error_code)> complete;
  {
    std::lock_guard lock(mutex_);
    if (state_ == State::Idle) {
      state_ = State::Woken;  // async_wait completes at once
      return true;
    }
    if (state_ != State::Armed) return false;
    state_ = State::Woken;
    complete = std::move(complete_);
  }
  complete(std::error_code());
  return true;
}

bool AsioWaker::done() const noexcept {
  std::lock_guard lock(mutex_);
  return state_ == State::Woken || state_ == State::Cancelled;
}

void AsioWaker::cancel() noexcept {
  std::move_only_function<void(std::error_code)> complete;
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::Armed) return;
    state_ = State::Cancelled;
    complete = std::move(complete_);
  }
  complete(asio::error::operation_aborted);
}

}  // namespace rix::rt
