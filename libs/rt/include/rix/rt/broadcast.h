#pragma once
// A broadcast channel: every receiver sees every message sent after it
// subscribed. The buffer keeps the last `capacity` messages; a receiver that
// falls further behind skips the oldest and is told how many it lost
// (Lagged). Sends never wait. Receivers see Closed when every sender is gone
// and they have read everything.

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <asio/awaitable.hpp>
#include <fmt/format.h>

#include "rix/rt/waker.h"

namespace rix::rt {

struct BroadcastRecvError {
  enum class Kind { Closed, Lagged, Empty };
  Kind kind;
  std::uint64_t skipped = 0;  // Lagged: messages lost
  std::string display() const {
    switch (kind) {
      case Kind::Closed: return "channel closed";
      case Kind::Lagged: return fmt::format("channel lagged by {}", skipped);
      case Kind::Empty: return "channel empty";
    }
    return {};
  }
};

namespace detail {
template <typename T>
struct BroadcastCore {
  explicit BroadcastCore(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
  std::mutex mutex;
  const std::size_t capacity;
  std::deque<T> buffer;
  std::uint64_t head = 0;  // sequence number of buffer.front()
  std::size_t senders = 0;
  std::size_t receivers = 0;
  WaitQueue waiters;

  std::uint64_t tail() const { return head + buffer.size(); }

  template <typename Source>
  std::optional<std::expected<T, BroadcastRecvError>> poll(std::uint64_t& next, Source* source) {
    using E = BroadcastRecvError;
    std::lock_guard lock(mutex);
    if (next < head) {
      const auto skipped = head - next;
      next = head;
      return std::expected<T, E>(std::unexpect, E{E::Kind::Lagged, skipped});
    }
    if (next < tail()) return std::expected<T, E>(buffer[next++ - head]);
    if (senders == 0) return std::expected<T, E>(std::unexpect, E{E::Kind::Closed});
    if (source == nullptr) return std::expected<T, E>(std::unexpect, E{E::Kind::Empty});
    waiters.add(source->waker());
    return std::nullopt;
  }
};
}  // namespace detail

template <typename T>
class BroadcastReceiver {
 public:
  BroadcastReceiver(std::shared_ptr<detail::BroadcastCore<T>> core, std::uint64_t next)
      : core_(std::move(core)), next_(std::make_shared<std::uint64_t>(next)) {
    std::lock_guard lock(core_->mutex);
    ++core_->receivers;
  }
  // A copy continues from the same position.
  BroadcastReceiver(const BroadcastReceiver& o) : BroadcastReceiver(o.core_, *o.next_) {}
  BroadcastReceiver(BroadcastReceiver&&) noexcept = default;
  BroadcastReceiver& operator=(BroadcastReceiver o) noexcept {
    std::swap(core_, o.core_);
    std::swap(next_, o.next_);
    return *this;
  }
  ~BroadcastReceiver() {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    --core_->receivers;
  }

  asio::awaitable<std::expected<T, BroadcastRecvError>> recv() {
    return park_until([core = core_, next = next_](auto& source) { return core->poll(*next, &source); });
  }
  std::expected<T, BroadcastRecvError> recv_blocking() {
    auto core = core_;
    auto next = next_;
    return *block_until([core, next](auto& source) { return core->poll(*next, &source); });
  }
  std::expected<T, BroadcastRecvError> try_recv() {
    return *core_->template poll<detail::WakerSource<ThreadWaker>>(*next_, nullptr);
  }

 private:
  std::shared_ptr<detail::BroadcastCore<T>> core_;
  std::shared_ptr<std::uint64_t> next_;  // shared with a pending wait, which may outlive a move
};

template <typename T>
class BroadcastSender {
 public:
  explicit BroadcastSender(std::shared_ptr<detail::BroadcastCore<T>> core) : core_(std::move(core)) {
    std::lock_guard lock(core_->mutex);
    ++core_->senders;
  }
  BroadcastSender(const BroadcastSender& o) : BroadcastSender(o.core_) {}
  BroadcastSender(BroadcastSender&&) noexcept = default;
  BroadcastSender& operator=(BroadcastSender o) noexcept {
    std::swap(core_, o.core_);
    return *this;
  }
  ~BroadcastSender() {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    if (--core_->senders == 0) core_->waiters.wake_all();
  }

  // Sends to every receiver; the number of receivers, or the value back when
  // there is none.
  std::expected<std::size_t, T> send(T value) const {
    std::lock_guard lock(core_->mutex);
    if (core_->receivers == 0) return std::unexpected(std::move(value));
    core_->buffer.push_back(std::move(value));
    if (core_->buffer.size() > core_->capacity) {
      core_->buffer.pop_front();
      ++core_->head;
    }
    core_->waiters.wake_all();
    return core_->receivers;
  }
  // A receiver of the messages sent from now on.
  BroadcastReceiver<T> subscribe() const {
    std::uint64_t next;
    {
      std::lock_guard lock(core_->mutex);
      next = core_->tail();
    }
    return BroadcastReceiver<T>(core_, next);
  }
  std::size_t receiver_count() const {
    std::lock_guard lock(core_->mutex);
    return core_->receivers;
  }

 private:
  std::shared_ptr<detail::BroadcastCore<T>> core_;
};

template <typename T>
std::pair<BroadcastSender<T>, BroadcastReceiver<T>> broadcast(std::size_t capacity) {
  auto core = std::make_shared<detail::BroadcastCore<T>>(capacity);
  return {BroadcastSender<T>(core), BroadcastReceiver<T>(core, 0)};
}

}  // namespace rix::rt
