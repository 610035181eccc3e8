#pragma once
// The one waiter interface behind every runtime primitive (channels, oneshot,
// watch, broadcast, cancellation tokens, joins). A primitive keeps parked
// Wakers in a WaitQueue under its own lock and wakes them when its state
// changes; the woken party retries its operation. Asio coroutines park with
// park_until (which honours Asio's cancellation slot), plain threads with
// block_until, and other coroutine kinds implement Waker themselves.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <type_traits>
#include <utility>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/system_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace rix::rt {

namespace detail {
struct QueueCore;
}

// A party parked on a primitive.
//
// A primitive that wakes one waiter hands out a single wake-up per change of
// state, so a waiter must never keep one it does not act on: a waiter that
// stops waiting (its wait timed out, its task was cancelled, or it is being
// destroyed) abandons its waker. Later wakes then pass over it, and a wake it
// had already been given goes on to the next waiter of its queue.
class Waker {
 public:
  virtual ~Waker() = default;
  // The primitive's state changed. Called with the primitive's lock held, so
  // it may only schedule the waiter, never call back into the primitive.
  // Returns false when the waiter is already woken or gone, so that a
  // primitive waking one waiter passes the wake on.
  virtual bool wake() noexcept = 0;
  // True once the waiter needs no more waking; queues drop such wakers.
  virtual bool done() const noexcept = 0;
  // Called by the waiting party when it stops waiting without acting on a
  // wake (never with a primitive's lock held).
  void abandon() noexcept;

 protected:
  // Marks the waker gone; true when it held a wake not yet acted on.
  virtual bool give_up() noexcept = 0;

 private:
  friend class WaitQueue;
  // The queue the waker was last added to; set and read by the waiting party.
  std::weak_ptr<detail::QueueCore> queue_;
};

// The parked wakers of one primitive. Called under the primitive's lock; an
// abandoned waker passes its wake on through the queue's own lock, without
// the primitive's (the woken party retries under it).
class WaitQueue {
 public:
  WaitQueue() = default;
  WaitQueue(const WaitQueue&) = delete;
  WaitQueue& operator=(const WaitQueue&) = delete;

  // Queues the waker (one that is already done is dropped).
  void add(std::shared_ptr<Waker> waker);
  // Wakes the oldest waiter that still waits.
  void wake_one() noexcept;
  void wake_all() noexcept;
  bool empty() const noexcept { return size() == 0; }
  // Wakers held, including any that gave up and are not yet pruned.
  std::size_t size() const noexcept;

 private:
  std::shared_ptr<detail::QueueCore> core_;  // made on the first add
};

// Parks a plain thread.
class ThreadWaker final : public Waker {
 public:
  bool wake() noexcept override;
  bool done() const noexcept override;
  // Waits for a wake (or the deadline); false on time-out, after which the
  // waker is gone.
  bool wait_until(std::optional<std::chrono::steady_clock::time_point> deadline);

 protected:
  bool give_up() noexcept override;

 private:
  enum class State { Waiting, Woken, Gone };
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  State state_ = State::Waiting;
};

// Parks an Asio operation: completes its handler with success on wake and
// with operation_aborted when the handler's cancellation slot fires.
class AsioWaker final : public Waker, public std::enable_shared_from_this<AsioWaker> {
 public:
  bool wake() noexcept override;
  bool done() const noexcept override;

  template <typename Token>
  auto async_wait(Token&& token) {
    return asio::async_initiate<Token, void(std::error_code)>(
        [self = shared_from_this()](auto handler) { self->arm(std::move(handler)); }, token);
  }

 protected:
  bool give_up() noexcept override;

 private:
  // Idle: queued, not yet armed; Woken: a wake arrived (the wait completes,
  // or completed, with success); Gone: cancelled or abandoned.
  enum class State { Idle, Armed, Woken, Gone };

  template <typename Handler>
  void arm(Handler handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto ex = asio::get_associated_executor(handler);
    // Completion always goes through the handler's executor, where the slot
    // is cleared before the handler runs (the slot belongs to that executor).
    auto complete = [h = std::move(handler), ex, slot](std::error_code ec) mutable {
      asio::post(ex, [h = std::move(h), slot, ec]() mutable {
        if (slot.is_connected()) slot.clear();
        std::move(h)(ec);
      });
    };
    std::unique_lock lock(mutex_);
    if (state_ == State::Woken || state_ == State::Gone) {
      const bool woken = state_ == State::Woken;
      lock.unlock();
      complete(woken ? std::error_code() : std::error_code(asio::error::operation_aborted));
      return;
    }
    state_ = State::Armed;
    complete_ = std::move(complete);
    if (slot.is_connected()) {
      slot.assign([weak = weak_from_this()](asio::cancellation_type) {
        if (auto self = weak.lock()) self->cancel();
      });
    }
  }
  void cancel() noexcept;

  mutable std::mutex mutex_;
  State state_ = State::Idle;
  std::move_only_function<void(std::error_code)> complete_;
};

namespace detail {

// Hands a poll function a waker on demand, so that an operation that
// completes at once allocates none. reset() after a wake the waiting party
// acts on (by polling again); a waker still held when the source goes away
// is abandoned.
template <typename W>
class WakerSource {
 public:
  WakerSource() = default;
  WakerSource(const WakerSource&) = delete;
  WakerSource& operator=(const WakerSource&) = delete;
  ~WakerSource() {
    if (waker_) waker_->abandon();
  }
  std::shared_ptr<Waker> waker() {
    if (!waker_) waker_ = std::make_shared<W>();
    return waker_;
  }
  const std::shared_ptr<W>& get() const { return waker_; }
  void reset() { waker_.reset(); }

 private:
  std::shared_ptr<W> waker_;
};

template <typename Poll>
using PollValue = typename std::invoke_result_t<Poll&, WakerSource<AsioWaker>&>::value_type;

}  // namespace detail

// g++ 12 reports a false maybe-uninitialized inside std::optional when small
// results (an expected of an enum) are returned through these loops.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Runs `poll` until it yields a value. `poll(source)` tries the operation
// under the primitive's lock and, when it cannot complete yet, registers
// source.waker() with the primitive before returning nullopt. Cancellation
// through Asio's slot ends the wait with asio::error::operation_aborted; a
// wait cancelled after its wake arrived ends the same way and leaves the
// wake to the next waiter rather than acting on it.
template <typename Poll>
asio::awaitable<detail::PollValue<Poll>> park_until(Poll poll) {
  detail::WakerSource<AsioWaker> source;
  for (;;) {
    if (auto r = poll(source)) co_return std::move(*r);
    auto wait = source.get()->async_wait(asio::use_awaitable);
    co_await std::move(wait);
    auto cancellation = co_await asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != asio::cancellation_type::none)
      throw asio::system_error(asio::error::operation_aborted);
    source.reset();
  }
}

// The same for a plain thread: blocks until `poll` yields a value, or
// returns nullopt once the deadline has passed (after a last look that
// registers nothing).
template <typename Poll>
auto block_until(Poll poll, std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt)
    -> std::optional<typename std::invoke_result_t<Poll&, detail::WakerSource<ThreadWaker>&>::value_type> {
  detail::WakerSource<ThreadWaker> source;
  for (;;) {
    if (auto r = poll(source)) return r;
    if (!source.get()->wait_until(deadline)) return poll(source);
    source.reset();
  }
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace rix::rt
