#pragma once
// The one waiter interface behind every runtime primitive (channels, oneshot,
// watch, broadcast, cancellation tokens, joins). A primitive keeps parked
// Wakers in a WaitQueue under its own lock and wakes them when its state
// changes; the woken party retries its operation. Asio coroutines park with
// park_until (which honours Asio's cancellation slot), plain threads with
// block_until, and other coroutine kinds implement Waker themselves.

#include <chrono>
#include <condition_variable>
#include <deque>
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
#include <asio/use_awaitable.hpp>

namespace rix::rt {

// A party parked on a primitive.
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
};

// The parked wakers of one primitive; guarded by the primitive's lock.
class WaitQueue {
 public:
  void add(std::shared_ptr<Waker> waker);
  // Wakes the oldest waiter that still waits.
  void wake_one() noexcept;
  void wake_all() noexcept;
  bool empty() const noexcept { return wakers_.empty(); }

 private:
  std::deque<std::shared_ptr<Waker>> wakers_;
  std::size_t prune_at_ = 16;
};

// Parks a plain thread.
class ThreadWaker final : public Waker {
 public:
  bool wake() noexcept override;
  bool done() const noexcept override;
  // Waits for a wake (or the deadline); false on time-out. Clears the wake.
  bool wait_until(std::optional<std::chrono::steady_clock::time_point> deadline);

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool woken_ = false;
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

 private:
  enum class State { Idle, Armed, Woken, Cancelled };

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
    if (state_ == State::Woken) {
      lock.unlock();
      complete(std::error_code());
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
// completes at once allocates none.
template <typename W>
class WakerSource {
 public:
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
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// Runs `poll` until it yields a value. `poll(source)` tries the operation
// under the primitive's lock and, when it cannot complete yet, registers
// source.waker() with the primitive before returning nullopt. Cancellation
// through Asio's slot ends the wait with asio::error::operation_aborted.
template <typename Poll>
asio::awaitable<detail::PollValue<Poll>> park_until(Poll poll) {
  detail::WakerSource<AsioWaker> source;
  for (;;) {
    if (auto r = poll(source)) co_return std::move(*r);
    co_await source.get()->async_wait(asio::use_awaitable);
    source.reset();
  }
}

// The same for a plain thread: blocks until `poll` yields a value, or
// returns nullopt once the deadline has passed.
template <typename Poll>
auto block_until(Poll poll, std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt)
    -> std::optional<typename std::invoke_result_t<Poll&, detail::WakerSource<ThreadWaker>&>::value_type> {
  detail::WakerSource<ThreadWaker> source;
  for (;;) {
    if (auto r = poll(source)) return r;
    if (!source.get()->wait_until(deadline)) {
      if (auto r = poll(source)) return r;
      return std::nullopt;
    }
    source.reset();
  }
}

#pragma GCC diagnostic pop

}  // namespace rix::rt
