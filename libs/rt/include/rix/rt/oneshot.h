#pragma once
// A one-value channel: the sender sends at most once; the receiver gets the
// value, or Closed when the sender went away without sending. Usable from
// tasks, plain threads and callbacks.

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>

#include "rix/rt/waker.h"

namespace rix::rt {

// Closed: the sender was dropped without a value. Empty: no value yet (or
// the wait timed out).
enum class OneshotError { Closed, Empty };

namespace detail {
template <typename T>
struct OneshotCore {
  std::mutex mutex;
  std::optional<T> value;
  bool sender_gone = false;
  bool receiver_gone = false;
  WaitQueue waiters;

  template <typename Source>
  std::optional<std::expected<T, OneshotError>> poll(Source* source) {
    std::lock_guard lock(mutex);
    if (value) {
      auto v = std::move(*value);
      value.reset();
      sender_gone = true;  // a value is taken once
      return std::expected<T, OneshotError>(std::move(v));
    }
    if (sender_gone) return std::expected<T, OneshotError>(std::unexpect, OneshotError::Closed);
    if (source == nullptr) return std::expected<T, OneshotError>(std::unexpect, OneshotError::Empty);
    waiters.add(source->waker());
    return std::nullopt;
  }
};
}  // namespace detail

template <typename T>
class OneshotSender {
 public:
  explicit OneshotSender(std::shared_ptr<detail::OneshotCore<T>> core) : core_(std::move(core)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& o) noexcept {
    if (this != &o) {
      release();
      core_ = std::move(o.core_);
    }
    return *this;
  }
  ~OneshotSender() { release(); }

  // Delivers the value; hands it back when the receiver is gone.
  std::expected<void, T> send(T value) {
    auto core = std::exchange(core_, nullptr);
    std::lock_guard lock(core->mutex);
    if (core->receiver_gone) {
      // The sender is spent either way: a receive still pending sees Closed.
      core->sender_gone = true;
      core->waiters.wake_all();
      return std::unexpected(std::move(value));
    }
    core->value.emplace(std::move(value));
    core->waiters.wake_all();
    return {};
  }
  bool is_closed() const {
    std::lock_guard lock(core_->mutex);
    return core_->receiver_gone;
  }

 private:
  void release() {
    if (!core_) return;
    auto core = std::move(core_);  // the lock must not outlive the core
    std::lock_guard lock(core->mutex);
    core->sender_gone = true;
    core->waiters.wake_all();
  }
  std::shared_ptr<detail::OneshotCore<T>> core_;
};

template <typename T>
class OneshotReceiver {
 public:
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotCore<T>> core) : core_(std::move(core)) {}
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&&) noexcept = default;
  ~OneshotReceiver() {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    core_->receiver_gone = true;
  }

  asio::awaitable<std::expected<T, OneshotError>> recv() {
    return park_until([core = core_](auto& source) { return core->poll(&source); });
  }
  std::expected<T, OneshotError> recv_blocking() {
    auto core = core_;
    return *block_until([core](auto& source) { return core->poll(&source); });
  }
  // Empty when nothing arrived within `limit`.
  std::expected<T, OneshotError> recv_blocking_for(std::chrono::steady_clock::duration limit) {
    auto core = core_;
    auto r =
        block_until([core](auto& source) { return core->poll(&source); }, std::chrono::steady_clock::now() + limit);
    if (!r) return std::unexpected(OneshotError::Empty);
    return std::move(*r);
  }
  std::expected<T, OneshotError> try_recv() { return *core_->template poll<detail::WakerSource<ThreadWaker>>(nullptr); }

 private:
  std::shared_ptr<detail::OneshotCore<T>> core_;
};

template <typename T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto core = std::make_shared<detail::OneshotCore<T>>();
  return {OneshotSender<T>(core), OneshotReceiver<T>(core)};
}

}  // namespace rix::rt
