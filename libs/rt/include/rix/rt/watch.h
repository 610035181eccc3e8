#pragma once
// A watched value: one sender publishes values, each with a new version;
// receivers read the latest value and wait for a version they have not seen.
// When the sender is gone the channel is closed and waits end with Closed.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>

#include "rix/rt/waker.h"

namespace rix::rt {

// The sender is gone and no unseen value remains.
struct WatchClosed {
  const char* display() const { return "watch channel closed"; }
};

namespace detail {
template <typename T>
struct WatchCore {
  explicit WatchCore(T v) : value(std::move(v)) {}
  mutable std::mutex mutex;
  T value;
  std::uint64_t version = 0;
  bool closed = false;
  std::size_t receivers = 0;
  WaitQueue waiters;

  // Waits for a version other than `seen`; returns it.
  template <typename Source>
  std::optional<std::expected<std::uint64_t, WatchClosed>> poll_changed(std::uint64_t seen, Source* source) {
    std::lock_guard lock(mutex);
    if (version != seen) return std::expected<std::uint64_t, WatchClosed>(version);
    if (closed) return std::expected<std::uint64_t, WatchClosed>(std::unexpect);
    if (source != nullptr) waiters.add(source->waker());
    return std::nullopt;
  }
};
}  // namespace detail

template <typename T>
class WatchReceiver {
 public:
  WatchReceiver(std::shared_ptr<detail::WatchCore<T>> core, std::uint64_t seen)
      : core_(std::move(core)), seen_(std::make_shared<std::uint64_t>(seen)) {
    std::lock_guard lock(core_->mutex);
    ++core_->receivers;
  }
  // A copy starts from the same last seen version.
  WatchReceiver(const WatchReceiver& o) : WatchReceiver(o.core_, *o.seen_) {}
  WatchReceiver(WatchReceiver&&) noexcept = default;
  WatchReceiver& operator=(WatchReceiver o) noexcept {
    std::swap(core_, o.core_);
    std::swap(seen_, o.seen_);
    return *this;
  }
  ~WatchReceiver() {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    --core_->receivers;
  }

  // The latest value (a copy), without marking it seen.
  T borrow() const {
    std::lock_guard lock(core_->mutex);
    return core_->value;
  }
  // The latest value, marked seen.
  T borrow_and_update() {
    std::lock_guard lock(core_->mutex);
    *seen_ = core_->version;
    return core_->value;
  }
  std::uint64_t version() const {
    std::lock_guard lock(core_->mutex);
    return core_->version;
  }
  // Whether a value newer than the last seen one exists; Closed when the
  // sender is gone and nothing new remains.
  std::expected<bool, WatchClosed> has_changed() const {
    std::lock_guard lock(core_->mutex);
    if (core_->version != *seen_) return true;
    if (core_->closed) return std::unexpected(WatchClosed{});
    return false;
  }

  // Waits for an unseen value and marks it seen. The wait holds the
  // channel and the seen mark, so the receiver may be gone before it runs.
  asio::awaitable<std::expected<void, WatchClosed>> changed() { return wait_changed(core_, seen_); }
  std::expected<void, WatchClosed> changed_blocking() {
    auto core = core_;
    auto r = *block_until([core, seen = *seen_](auto& source) { return core->poll_changed(seen, &source); });
    if (!r) return std::unexpected(r.error());
    *seen_ = *r;
    return {};
  }
  // nullopt when nothing changed within `limit`.
  std::optional<std::expected<void, WatchClosed>> changed_blocking_for(std::chrono::steady_clock::duration limit) {
    auto core = core_;
    auto r = block_until([core, seen = *seen_](auto& source) { return core->poll_changed(seen, &source); },
                         std::chrono::steady_clock::now() + limit);
    if (!r) return std::nullopt;
    if (!*r) return std::expected<void, WatchClosed>(std::unexpect);
    *seen_ = **r;
    return std::expected<void, WatchClosed>();
  }

 private:
  static asio::awaitable<std::expected<void, WatchClosed>> wait_changed(std::shared_ptr<detail::WatchCore<T>> core,
                                                                        std::shared_ptr<std::uint64_t> seen) {
    auto wait = park_until([core, from = *seen](auto& source) { return core->poll_changed(from, &source); });
    auto r = co_await std::move(wait);
    if (!r) co_return std::unexpected(r.error());
    *seen = *r;
    co_return std::expected<void, WatchClosed>();
  }

  std::shared_ptr<detail::WatchCore<T>> core_;
  std::shared_ptr<std::uint64_t> seen_;  // shared with a pending wait, which may outlive a move
};

template <typename T>
class WatchSender {
 public:
  explicit WatchSender(std::shared_ptr<detail::WatchCore<T>> core) : core_(std::move(core)) {}
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&& o) noexcept {
    if (this != &o) {
      close();
      core_ = std::move(o.core_);
    }
    return *this;
  }
  ~WatchSender() { close(); }

  // Publishes a value as a new version (also with no receiver).
  void send(T value) {
    send_modify([&](T& v) { v = std::move(value); });
  }
  // Changes the value in place (under the lock) as a new version.
  template <typename F>
  void send_modify(F&& f) {
    std::lock_guard lock(core_->mutex);
    std::forward<F>(f)(core_->value);
    ++core_->version;
    core_->waiters.wake_all();
  }
  T borrow() const {
    std::lock_guard lock(core_->mutex);
    return core_->value;
  }
  // A receiver that has seen the current value.
  WatchReceiver<T> subscribe() const {
    std::uint64_t version;
    {
      std::lock_guard lock(core_->mutex);
      version = core_->version;
    }
    return WatchReceiver<T>(core_, version);
  }
  std::size_t receiver_count() const {
    std::lock_guard lock(core_->mutex);
    return core_->receivers;
  }

 private:
  void close() {
    if (!core_) return;
    auto core = std::move(core_);  // the lock must not outlive the core
    std::lock_guard lock(core->mutex);
    core->closed = true;
    core->waiters.wake_all();
  }
  std::shared_ptr<detail::WatchCore<T>> core_;
};

// A watch channel starting at `initial` (version 0, seen by the receiver).
template <typename T>
std::pair<WatchSender<T>, WatchReceiver<T>> watch(T initial) {
  auto core = std::make_shared<detail::WatchCore<T>>(std::move(initial));
  return {WatchSender<T>(core), WatchReceiver<T>(core, 0)};
}

}  // namespace rix::rt
