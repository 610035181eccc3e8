#pragma once
// The result side of a spawned task or blocking job.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "rix/base/error.h"
#include "rix/rt/waker.h"

namespace rix::rt {

// Why a task produced no value: it was cancelled (aborted, abandoned by a
// timeout, or dropped by runtime shutdown) or it panicked.
class JoinError {
 public:
  enum class Kind { Cancelled, Panicked };

  static JoinError cancelled(std::uint64_t id) { return JoinError(Kind::Cancelled, id, {}); }
  static JoinError panicked(std::uint64_t id, std::string message) {
    return JoinError(Kind::Panicked, id, std::move(message));
  }

  Kind kind() const { return kind_; }
  bool is_cancelled() const { return kind_ == Kind::Cancelled; }
  bool is_panic() const { return kind_ == Kind::Panicked; }
  std::uint64_t task_id() const { return id_; }
  const std::string& panic_message() const { return message_; }
  // "task 7 was cancelled" or "task 7 panicked: <message>".
  std::string display() const;
  Error to_error() const { return Error(display()); }

 private:
  JoinError(Kind kind, std::uint64_t id, std::string message) : kind_(kind), id_(id), message_(std::move(message)) {}
  Kind kind_;
  std::uint64_t id_;
  std::string message_;
};

template <typename T>
using JoinResult = std::expected<T, JoinError>;

namespace detail {

std::uint64_t next_task_id();

// Shared between a running task (or job) and its handle.
class TaskBase {
 public:
  explicit TaskBase(std::uint64_t id) : id_(id) {}
  virtual ~TaskBase() = default;
  std::uint64_t id() const { return id_; }

  // Asks the task to stop at its next suspension point (a job that has not
  // started yet never starts). Safe from any thread.
  void abort();
  bool abort_requested() const;
  bool finished() const;
  // Set by whoever runs the task: delivers the cancellation. It runs with
  // the task's lock held, so it may only schedule the cancellation.
  void set_abort_hook(std::function<void()> hook);

 protected:
  // With the lock held, once the task has ended: the hook may hold the
  // runtime's executor, which must not outlive the runtime.
  void drop_abort_hook_locked() { abort_hook_ = nullptr; }

  mutable std::mutex mutex_;
  WaitQueue waiters_;
  bool finished_ = false;

 private:
  std::uint64_t id_;
  bool abort_requested_ = false;
  std::function<void()> abort_hook_;
};

template <typename T>
class TaskState final : public TaskBase {
 public:
  using TaskBase::TaskBase;

  // Stores the outcome once; later calls are ignored.
  void complete(JoinResult<T> result) {
    std::function<void()> notify;
    {
      std::lock_guard lock(mutex_);
      if (finished_) return;
      finished_ = true;
      drop_abort_hook_locked();
      result_.emplace(std::move(result));
      waiters_.wake_all();
      notify = std::move(on_finish_);
    }
    if (notify) notify();
  }
  // Called once after completion (at once when already complete).
  void on_finish(std::function<void()> f) {
    {
      std::lock_guard lock(mutex_);
      if (!finished_) {
        on_finish_ = std::move(f);
        return;
      }
    }
    f();
  }
  // Takes the outcome if there is one; otherwise registers the waker.
  template <typename Source>
  std::optional<JoinResult<T>> poll(Source& source) {
    std::lock_guard lock(mutex_);
    if (result_) return take();
    waiters_.add(source.waker());
    return std::nullopt;
  }
  std::optional<JoinResult<T>> try_take() {
    std::lock_guard lock(mutex_);
    if (result_) return take();
    return std::nullopt;
  }

 private:
  std::optional<JoinResult<T>> take() {
    auto r = std::move(result_);
    result_.reset();
    return r;
  }
  std::optional<JoinResult<T>> result_;
  std::function<void()> on_finish_;
};

}  // namespace detail

// The handle of a spawned task. Dropping it detaches the task (it runs on);
// abort() cancels it; join() yields its value or a JoinError. One joiner.
template <typename T>
class JoinHandle {
 public:
  JoinHandle() = default;
  explicit JoinHandle(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}
  JoinHandle(JoinHandle&&) noexcept = default;
  JoinHandle& operator=(JoinHandle&&) noexcept = default;

  std::uint64_t id() const { return state_->id(); }
  bool valid() const { return state_ != nullptr; }
  bool is_finished() const { return state_->finished(); }
  // Cancels the task at its next suspension point; from any thread.
  void abort() const { state_->abort(); }
  // Lets the task run on without a handle.
  void detach() { state_.reset(); }

  // Waits for the outcome (honours cancellation of the awaiting task). The
  // wait holds the task's state, so the handle may be gone before it runs.
  asio::awaitable<JoinResult<T>> join() {
    return park_until([state = state_](auto& source) { return state->poll(source); });
  }
  // Blocks the calling (non-runtime) thread until the outcome is known.
  JoinResult<T> join_blocking() {
    auto state = state_;
    return *block_until([state](auto& source) { return state->poll(source); });
  }
  // Blocks at most `limit`; nullopt (the task runs on, the handle stays
  // valid) when it has not finished by then.
  std::optional<JoinResult<T>> join_blocking_for(std::chrono::steady_clock::duration limit) {
    auto state = state_;
    return block_until([state](auto& source) { return state->poll(source); }, std::chrono::steady_clock::now() + limit);
  }
  // The outcome when the task has finished, without waiting.
  std::optional<JoinResult<T>> try_join() { return state_->try_take(); }

  const std::shared_ptr<detail::TaskState<T>>& state() const { return state_; }

 private:
  std::shared_ptr<detail::TaskState<T>> state_;
};

}  // namespace rix::rt
