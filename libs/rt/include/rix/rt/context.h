#pragma once
// What follows a task across its resumptions: its task-local values and its
// log spans. A TaskContext belongs to one task; the TaskExecutor adaptor
// enters it around every handler the task runs, on whichever worker runs it,
// and saves the spans back when the handler returns.

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/execution.hpp>
#include <asio/prefer.hpp>
#include <asio/query.hpp>
#include <asio/require.hpp>

#include "rix/log/log.h"

namespace rix::rt {

namespace detail {
class RuntimeCore;
}

// The per-task state carried by the executor adaptor.
struct TaskContext {
  struct Local {
    const void* key;
    std::shared_ptr<const void> value;
  };
  std::vector<Local> locals;
  rix::log::SpanContext spans;
  detail::RuntimeCore* runtime = nullptr;  // the runtime the task runs on
};

// The context of the task running on this thread, or this thread's own
// context (locals set with TaskLocal::sync_scope) outside tasks.
TaskContext& current_context();
// True when a task's handler is running on this thread.
bool in_task();

// Enters a task's context for its lifetime (nested entries of the same
// context are no-ops).
class ContextScope {
 public:
  explicit ContextScope(TaskContext* ctx);
  ~ContextScope();
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

 private:
  TaskContext* ctx_;
  TaskContext* prev_;
  std::optional<rix::log::SpanContextGuard> spans_;
};

// An executor adaptor that runs every function of one task inside the task's
// context. Inner is normally a strand, so the task's handlers never overlap.
template <typename Inner>
class TaskExecutor {
 public:
  TaskExecutor(Inner inner, std::shared_ptr<TaskContext> ctx) : inner_(std::move(inner)), ctx_(std::move(ctx)) {}

  template <typename F>
  void execute(F&& f) const {
    inner_.execute([ctx = ctx_, f = std::forward<F>(f)]() mutable {
      ContextScope scope(ctx.get());
      std::move(f)();
    });
  }

  template <typename Property>
    requires asio::can_query<const Inner&, Property>::value
  decltype(auto) query(const Property& p) const {
    return asio::query(inner_, p);
  }

  template <typename Property>
    requires asio::can_require<const Inner&, Property>::value
  auto require(const Property& p) const {
    using Next = std::decay_t<typename asio::require_result<const Inner&, Property>::type>;
    return TaskExecutor<Next>(asio::require(inner_, p), ctx_);
  }

  template <typename Property>
    requires asio::can_prefer<const Inner&, Property>::value
  auto prefer(const Property& p) const {
    using Next = std::decay_t<typename asio::prefer_result<const Inner&, Property>::type>;
    return TaskExecutor<Next>(asio::prefer(inner_, p), ctx_);
  }

  const Inner& inner() const { return inner_; }
  const std::shared_ptr<TaskContext>& context() const { return ctx_; }

  friend bool operator==(const TaskExecutor& a, const TaskExecutor& b) noexcept {
    return a.inner_ == b.inner_ && a.ctx_ == b.ctx_;
  }
  friend bool operator!=(const TaskExecutor& a, const TaskExecutor& b) noexcept { return !(a == b); }

 private:
  template <typename>
  friend class TaskExecutor;
  Inner inner_;
  std::shared_ptr<TaskContext> ctx_;
};

namespace detail {
std::shared_ptr<const void> find_local(const void* key);
// Sets (or with nullptr clears) a local in the current context; returns the old value.
std::shared_ptr<const void> exchange_local(const void* key, std::shared_ptr<const void> value);
}  // namespace detail

// A value that follows a task across resumptions and is inherited by every
// task, blocking job and timeout child started while it is set. Declare one
// per purpose as a static object; its address is its identity.
template <typename T>
class TaskLocal {
 public:
  TaskLocal() = default;
  TaskLocal(const TaskLocal&) = delete;
  TaskLocal& operator=(const TaskLocal&) = delete;

  // The current value, or nullptr when none is set.
  std::shared_ptr<const T> get() const { return std::static_pointer_cast<const T>(detail::find_local(this)); }

  // Runs the awaitable with the value set for it (and what it spawns).
  template <typename R>
  asio::awaitable<R> scope(T value, asio::awaitable<R> body) const {
    Restore restore(this, std::make_shared<const T>(std::move(value)));
    co_return co_await std::move(body);
  }
  asio::awaitable<void> scope(T value, asio::awaitable<void> body) const {
    Restore restore(this, std::make_shared<const T>(std::move(value)));
    co_await std::move(body);
  }

  // The same for plain code on the calling thread or task.
  template <typename F>
  decltype(auto) sync_scope(T value, F&& f) const {
    Restore restore(this, std::make_shared<const T>(std::move(value)));
    return std::forward<F>(f)();
  }

 private:
  class Restore {
   public:
    Restore(const void* key, std::shared_ptr<const void> value)
        : key_(key), old_(detail::exchange_local(key, std::move(value))) {}
    ~Restore() { detail::exchange_local(key_, std::move(old_)); }
    Restore(const Restore&) = delete;
    Restore& operator=(const Restore&) = delete;

   private:
    const void* key_;
    std::shared_ptr<const void> old_;
  };
};

}  // namespace rix::rt
