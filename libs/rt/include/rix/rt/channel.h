#pragma once
// Multi-producer, single-consumer channels, usable from tasks (send/recv),
// plain threads (send_blocking/recv_blocking) and callbacks (try_send).
//
// channel<T>(n) is bounded with one guaranteed slot per sender: a sender may
// always queue one message beyond the n-message buffer, and then waits until
// the receiver has taken a message, so at most n + senders messages queue.
// unbounded_channel<T>() never makes a sender wait. The receiver sees the end
// only when every sender is gone and the buffer is drained; close() refuses
// further sends but keeps what is buffered.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <asio/awaitable.hpp>

#include "rix/rt/waker.h"

namespace rix::rt {

// The receiver is gone (or closed); the message is handed back.
template <typename T>
struct SendError {
  T value;
  std::string display() const { return "channel closed"; }
};

template <typename T>
struct TrySendError {
  enum class Kind { Full, Closed };
  Kind kind;
  T value;
  bool is_full() const { return kind == Kind::Full; }
  std::string display() const { return kind == Kind::Full ? "channel full" : "channel closed"; }
};

// Empty: nothing queued now (or the wait timed out); Disconnected: the
// channel has ended (all senders gone or closed, buffer drained).
enum class TryRecvError { Empty, Disconnected };

// The capacity named by an environment variable (parsed as a buffer size),
// or the fallback.
std::size_t channel_capacity_from_env(const char* name, std::size_t fallback);

namespace detail {

struct SenderSlot {
  bool parked = false;
  WaitQueue waiters;
};

enum class Bound { Unbounded, PerSenderSlot, Exact };

template <typename T>
class ChannelCore {
 public:
  ChannelCore(Bound bound, std::size_t capacity) : bound_(bound), capacity_(capacity) {}

  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }
  void remove_sender(const std::shared_ptr<SenderSlot>& slot) {
    std::lock_guard lock(mutex_);
    if (slot->parked) std::erase(parked_, slot);
    if (--senders_ == 0) recv_waiters_.wake_all();
  }

  enum class PushError { Full, Closed };
  // Tries to queue; on failure the value stays with the caller. When full,
  // registers the source's waker (if there is a source).
  template <typename Source>
  std::optional<PushError> try_push(const std::shared_ptr<SenderSlot>& slot, T& value, Source* source) {
    std::lock_guard lock(mutex_);
    if (closed_) return PushError::Closed;
    const bool room = bound_ == Bound::Unbounded || (bound_ == Bound::Exact && queue_.size() < capacity_) ||
                      (bound_ == Bound::PerSenderSlot && !slot->parked);
    if (!room) {
      if (source != nullptr) (bound_ == Bound::Exact ? send_waiters_ : slot->waiters).add(source->waker());
      return PushError::Full;
    }
    queue_.push_back(std::move(value));
    if (bound_ == Bound::PerSenderSlot && queue_.size() > capacity_) {
      slot->parked = true;
      parked_.push_back(slot);
    }
    recv_waiters_.wake_one();
    return std::nullopt;
  }

  // A message, or the end (Disconnected), or Empty (after registering the
  // source's waker, if there is a source).
  template <typename Source>
  std::expected<T, TryRecvError> try_pop(Source* source) {
    std::lock_guard lock(mutex_);
    if (!queue_.empty()) {
      T value = std::move(queue_.front());
      queue_.pop_front();
      if (bound_ == Bound::Exact) {
        send_waiters_.wake_one();
      } else if (!parked_.empty()) {
        auto slot = std::move(parked_.front());
        parked_.pop_front();
        slot->parked = false;
        slot->waiters.wake_all();
      }
      return value;
    }
    if (senders_ == 0 || closed_) return std::unexpected(TryRecvError::Disconnected);
    if (source != nullptr) recv_waiters_.add(source->waker());
    return std::unexpected(TryRecvError::Empty);
  }

  void close(bool drop_buffer) {
    std::deque<T> dropped;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      if (drop_buffer) dropped.swap(queue_);
      for (auto& slot : parked_) {
        slot->parked = false;
        slot->waiters.wake_all();
      }
      parked_.clear();
      send_waiters_.wake_all();
      recv_waiters_.wake_all();
    }
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }
  std::size_t capacity() const { return capacity_; }

 private:
  mutable std::mutex mutex_;
  const Bound bound_;
  const std::size_t capacity_;
  std::deque<T> queue_;
  std::size_t senders_ = 0;
  bool closed_ = false;
  WaitQueue recv_waiters_;
  WaitQueue send_waiters_;  // Exact bound only
  std::deque<std::shared_ptr<SenderSlot>> parked_;
};

// One sender's registration: its slot, counted as a sender of the channel
// until the Sender and every send it started are gone.
template <typename T>
struct SenderLink {
  explicit SenderLink(std::shared_ptr<ChannelCore<T>> c) : core(std::move(c)) { core->add_sender(); }
  ~SenderLink() { core->remove_sender(slot); }
  SenderLink(const SenderLink&) = delete;
  SenderLink& operator=(const SenderLink&) = delete;

  // A value queued, Closed with the value handed back, or nullopt (waker
  // registered) while there is no room.
  template <typename Source>
  std::optional<std::expected<void, SendError<T>>> poll_push(T& value, Source& source) {
    auto err = core->try_push(slot, value, &source);
    if (!err) return std::expected<void, SendError<T>>();
    if (*err == ChannelCore<T>::PushError::Closed)
      return std::expected<void, SendError<T>>(std::unexpect, SendError<T>{std::move(value)});
    return std::nullopt;
  }

  const std::shared_ptr<ChannelCore<T>> core;
  const std::shared_ptr<SenderSlot> slot = std::make_shared<SenderSlot>();
};

using NoSource = WakerSource<ThreadWaker>;

}  // namespace detail

// The sending end. Copies are separate senders, each with its own slot.
template <typename T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core)
      : link_(std::make_shared<detail::SenderLink<T>>(std::move(core))) {}
  Sender(const Sender& o) : Sender(o.link_->core) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(const Sender& o) {
    if (this != &o) *this = Sender(o);
    return *this;
  }
  Sender& operator=(Sender&&) noexcept = default;

  // Queues the message, waiting for room; fails only when the receiver is
  // gone. The send holds this sender's registration, so it may outlive the
  // Sender object.
  asio::awaitable<std::expected<void, SendError<T>>> send(T value) const {
    return park_until([link = link_, v = std::optional<T>(std::move(value))](auto& source) mutable {
      return link->poll_push(*v, source);
    });
  }

  // The same, blocking a plain thread.
  std::expected<void, SendError<T>> send_blocking(T value) const {
    return *block_until([link = link_, &value](auto& source) { return link->poll_push(value, source); });
  }

  // Never waits: Full when there is no room, Closed when the receiver is gone.
  std::expected<void, TrySendError<T>> try_send(T value) const {
    auto err = link_->core->try_push(link_->slot, value, static_cast<detail::NoSource*>(nullptr));
    if (!err) return {};
    using Kind = typename TrySendError<T>::Kind;
    return std::unexpected(
        TrySendError<T>{*err == detail::ChannelCore<T>::PushError::Full ? Kind::Full : Kind::Closed, std::move(value)});
  }

  bool is_closed() const { return link_->core->closed(); }
  // Whether both senders feed the same channel.
  bool same_channel(const Sender& other) const { return link_->core == other.link_->core; }
  std::size_t capacity() const { return link_->core->capacity(); }
  // Messages queued now (for pressure reports).
  std::size_t queued() const { return link_->core->size(); }

 private:
  std::shared_ptr<detail::SenderLink<T>> link_;
};

// The receiving end (one per channel). Dropping it drops what is buffered
// and fails later sends.
template <typename T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      if (core_) core_->close(true);
      core_ = std::move(o.core_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() {
    if (core_) core_->close(true);
  }

  // The next message, or nullopt once the channel has ended.
  asio::awaitable<std::optional<T>> recv() { return recv_from(core_); }
  std::optional<T> recv_blocking() {
    auto core = core_;
    auto r = *block_until([core](auto& source) { return poll(*core, source); });
    if (!r) return std::nullopt;
    return std::move(*r);
  }
  // Waits at most `limit`: Empty when nothing came in time.
  std::expected<T, TryRecvError> recv_blocking_for(std::chrono::steady_clock::duration limit) {
    auto core = core_;
    auto r =
        block_until([core](auto& source) { return poll(*core, source); }, std::chrono::steady_clock::now() + limit);
    if (!r) return std::unexpected(TryRecvError::Empty);
    return std::move(*r);
  }
  std::expected<T, TryRecvError> try_recv() { return core_->try_pop(static_cast<detail::NoSource*>(nullptr)); }

  // Refuses further sends; what is buffered can still be received.
  void close() { core_->close(false); }
  std::size_t size() const { return core_->size(); }

 private:
  // Takes the channel at the call: the receive may first run after the
  // Receiver is gone (and then sees the channel closed).
  static asio::awaitable<std::optional<T>> recv_from(std::shared_ptr<detail::ChannelCore<T>> core) {
    auto wait = park_until([core](auto& source) { return poll(*core, source); });
    auto r = co_await std::move(wait);
    if (!r) co_return std::nullopt;
    co_return std::move(*r);
  }
  // A message or Disconnected; nullopt (waker registered) while empty.
  template <typename Source>
  static std::optional<std::expected<T, TryRecvError>> poll(detail::ChannelCore<T>& core, Source& source) {
    auto r = core.try_pop(&source);
    if (!r && r.error() == TryRecvError::Empty) return std::nullopt;
    return r;
  }
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

// A bounded channel of `buffer` messages plus one guaranteed slot per sender.
template <typename T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t buffer) {
  auto core = std::make_shared<detail::ChannelCore<T>>(detail::Bound::PerSenderSlot, buffer);
  return {Sender<T>(core), Receiver<T>(core)};
}

// A bounded channel that holds at most `capacity` (at least 1) messages in
// total, whatever the number of senders (actor mailboxes).
template <typename T>
std::pair<Sender<T>, Receiver<T>> exact_channel(std::size_t capacity) {
  auto core = std::make_shared<detail::ChannelCore<T>>(detail::Bound::Exact, capacity == 0 ? 1 : capacity);
  return {Sender<T>(core), Receiver<T>(core)};
}

template <typename T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel() {
  auto core = std::make_shared<detail::ChannelCore<T>>(detail::Bound::Unbounded, SIZE_MAX);
  return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace rix::rt
