#include "rix/rt/waker.h"

#include <algorithm>
#include <deque>

namespace rix::rt {

namespace detail {

// The queue itself, with a lock of its own so that an abandoned waker can
// pass its wake on without the primitive's lock.
struct QueueCore {
  std::mutex mutex;
  std::deque<std::shared_ptr<Waker>> wakers;
  std::size_t prune_at = 16;

  void wake_one() noexcept {
    std::lock_guard lock(mutex);
    while (!wakers.empty()) {
      auto w = std::move(wakers.front());
      wakers.pop_front();
      if (w->wake()) return;
    }
  }
};

}  // namespace detail

void Waker::abandon() noexcept {
  if (!give_up()) return;
  if (auto queue = queue_.lock()) queue->wake_one();
}

void WaitQueue::add(std::shared_ptr<Waker> waker) {
  if (waker->done()) return;
  if (!core_) core_ = std::make_shared<detail::QueueCore>();
  waker->queue_ = core_;
  std::lock_guard lock(core_->mutex);
  // Waiters that gave up (a cancelled wait, a timed-out thread) stay queued
  // until pruned; pruning when the queue doubles keeps that amortised O(1)
  // and the queue within twice the live waiters.
  auto& wakers = core_->wakers;
  if (wakers.size() >= core_->prune_at) {
    std::erase_if(wakers, [](const auto& w) { return w->done(); });
    core_->prune_at = std::max<std::size_t>(16, wakers.size() * 2);
  }
  wakers.push_back(std::move(waker));
}

void WaitQueue::wake_one() noexcept {
  if (core_) core_->wake_one();
}

void WaitQueue::wake_all() noexcept {
  if (!core_) return;
  std::deque<std::shared_ptr<Waker>> all;
  {
    std::lock_guard lock(core_->mutex);
    all.swap(core_->wakers);
  }
  for (auto& w : all) w->wake();
}

std::size_t WaitQueue::size() const noexcept {
  if (!core_) return 0;
  std::lock_guard lock(core_->mutex);
  return core_->wakers.size();
}

bool ThreadWaker::wake() noexcept {
  std::lock_guard lock(mutex_);
  if (state_ != State::Waiting) return false;
  state_ = State::Woken;
  cv_.notify_one();
  return true;
}

bool ThreadWaker::done() const noexcept {
  std::lock_guard lock(mutex_);
  return state_ != State::Waiting;
}

bool ThreadWaker::wait_until(std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::unique_lock lock(mutex_);
  const auto woken = [&] { return state_ != State::Waiting; };
  if (!deadline) {
    cv_.wait(lock, woken);
  } else if (!woken() && (std::chrono::steady_clock::now() >= *deadline || !cv_.wait_until(lock, *deadline, woken))) {
    // (A deadline already passed does not sleep at all: the kernel would
    // still round even a zero wait up to its timer slack.)
    state_ = State::Gone;
  }
  return state_ == State::Woken;
}

bool ThreadWaker::give_up() noexcept {
  std::lock_guard lock(mutex_);
  return std::exchange(state_, State::Gone) == State::Woken;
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
  return state_ == State::Woken || state_ == State::Gone;
}

bool AsioWaker::give_up() noexcept {
  std::lock_guard lock(mutex_);
  return std::exchange(state_, State::Gone) == State::Woken;
}

void AsioWaker::cancel() noexcept {
  std::move_only_function<void(std::error_code)> complete;
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::Armed) return;
    state_ = State::Gone;
    complete = std::move(complete_);
  }
  complete(asio::error::operation_aborted);
}

}  // namespace rix::rt
