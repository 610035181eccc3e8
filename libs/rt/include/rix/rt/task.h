#pragma once
// Task helpers over the runtime: sleep, timeout and JoinSet.

#include <chrono>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include "rix/rt/runtime.h"

namespace rix::rt {

// Suspends the calling task for the duration (cancellable).
asio::awaitable<void> sleep(std::chrono::steady_clock::duration d);

// Lets the other ready work of the runtime run once, then resumes; a task
// cancelled meanwhile ends with asio::error::operation_aborted.
asio::awaitable<void> yield_now();

// The operation given to timeout() did not finish in time.
struct Elapsed {
  std::chrono::steady_clock::duration limit;
  std::string display() const { return "deadline has elapsed"; }
  Error to_error() const { return Error(display()); }
};

namespace detail {
// Aborts the child when the awaiting coroutine leaves, whichever way.
template <typename T>
struct AbortOnExit {
  std::shared_ptr<TaskState<T>> state;
  ~AbortOnExit() {
    if (state) state->abort();
  }
};
}  // namespace detail

// Runs the operation as a child task (inheriting task-locals and spans) and
// waits at most `limit`. On expiry the child is aborted and abandoned: the
// call returns at once, never waiting for a stuck operation. A panic or
// cancellation of the child is re-raised in the caller as a panic.
template <typename T>
asio::awaitable<std::expected<T, Elapsed>> timeout(std::chrono::steady_clock::duration limit, asio::awaitable<T> op) {
  using namespace asio::experimental::awaitable_operators;
  auto child = Handle::current().spawn(std::move(op));
  detail::AbortOnExit<T> guard{child.state()};
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto state = child.state();
  auto joined = park_until([state](auto& source) { return state->poll(source); });
  auto expiry = timer.async_wait(asio::use_awaitable);
  auto race = std::move(joined) || std::move(expiry);
  auto outcome = co_await std::move(race);
  if (outcome.index() == 1) co_return std::unexpected(Elapsed{limit});
  guard.state.reset();
  auto result = std::move(std::get<0>(outcome));
  if (!result) rix::panic(result.error().display());
  if constexpr (std::is_void_v<T>) {
    co_return std::expected<void, Elapsed>();
  } else {
    co_return std::move(*result);
  }
}

// A set of tasks of one result type, joined in the order they finish.
// Dropping the set aborts the tasks still in it.
template <typename T>
class JoinSet {
 public:
  JoinSet() : core_(std::make_shared<Core>()) {}
  ~JoinSet() { abort_all(); }
  JoinSet(const JoinSet&) = delete;
  JoinSet& operator=(const JoinSet&) = delete;

  std::uint64_t spawn(asio::awaitable<T> body) { return spawn_on(Handle::current(), std::move(body)); }
  std::uint64_t spawn_on(const Handle& rt, asio::awaitable<T> body) {
    auto handle = rt.spawn(std::move(body));
    auto state = handle.state();
    {
      std::lock_guard lock(core_->mutex);
      core_->running.emplace(state->id(), state);
    }
    std::weak_ptr<Core> weak = core_;
    state->on_finish([weak, id = state->id()] {
      auto core = weak.lock();
      if (!core) return;
      std::lock_guard lock(core->mutex);
      auto it = core->running.find(id);
      if (it == core->running.end()) return;
      core->ready.push_back(std::move(it->second));
      core->running.erase(it);
      core->waiters.wake_all();
    });
    return state->id();
  }

  // The outcome of the next task to finish, or nullopt when the set is empty.
  asio::awaitable<std::optional<JoinResult<T>>> join_next() {
    return park_until([core = core_](auto& source) -> std::optional<std::optional<JoinResult<T>>> {
      std::lock_guard lock(core->mutex);
      if (!core->ready.empty()) {
        auto state = std::move(core->ready.front());
        core->ready.pop_front();
        return std::optional<JoinResult<T>>(*state->try_take());
      }
      if (core->running.empty()) return std::optional<JoinResult<T>>();
      core->waiters.add(source.waker());
      return std::nullopt;
    });
  }

  void abort_all() {
    std::vector<std::shared_ptr<detail::TaskState<T>>> running;
    {
      std::lock_guard lock(core_->mutex);
      for (auto& [id, s] : core_->running) running.push_back(s);
    }
    for (auto& s : running) s->abort();
  }

  std::size_t size() const {
    std::lock_guard lock(core_->mutex);
    return core_->running.size() + core_->ready.size();
  }
  bool empty() const { return size() == 0; }

 private:
  struct Core {
    mutable std::mutex mutex;
    std::unordered_map<std::uint64_t, std::shared_ptr<detail::TaskState<T>>> running;
    std::deque<std::shared_ptr<detail::TaskState<T>>> ready;
    WaitQueue waiters;
  };
  std::shared_ptr<Core> core_;
};

}  // namespace rix::rt
