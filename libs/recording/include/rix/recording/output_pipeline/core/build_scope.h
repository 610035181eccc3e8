#pragma once
// The scope of one segment's start-up: every stop token and every task
// created while building the segment's pipelines registers with it. When a
// build fails or the start-up is cancelled, the scope cancels every token
// and waits until every tracked task has finished, so that no capture work
// of a failed start-up outlives its report; when the start-up succeeds the
// scope is committed and lets go of everything, and the pipelines run on.
//
// The scope is made current through a task-local; tasks started while it is
// current inherit it. Locks are always taken in the order token, completion,
// error; the drain's asynchronous lock is never taken while another is held.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/system_error.hpp>

#include "rix/rt/cancellation.h"
#include "rix/rt/context.h"
#include "rix/rt/runtime.h"
#include "rix/rt/waker.h"

namespace rix::recording {

class PipelineBuildScope;

namespace detail {
// The acknowledgement cell of one tracked task.
struct CompletionCell {
  std::mutex mutex;
  bool done = false;
  std::optional<std::string> error;
  rt::WaitQueue waiters;
};
}  // namespace detail

// Held by a tracked task for its whole life; dropping it acknowledges the
// task's end to its scope, whichever way the task ended.
class BuildTaskCompletion {
 public:
  BuildTaskCompletion() = default;  // tracks nothing
  BuildTaskCompletion(std::shared_ptr<detail::CompletionCell> cell, std::shared_ptr<PipelineBuildScope> scope)
      : cell_(std::move(cell)), scope_(std::move(scope)) {}
  BuildTaskCompletion(BuildTaskCompletion&&) noexcept = default;
  BuildTaskCompletion& operator=(BuildTaskCompletion&& o) noexcept;
  BuildTaskCompletion(const BuildTaskCompletion&) = delete;
  BuildTaskCompletion& operator=(const BuildTaskCompletion&) = delete;
  ~BuildTaskCompletion() { acknowledge(); }

  bool tracks() const { return cell_ != nullptr; }
  const std::shared_ptr<PipelineBuildScope>& scope() const { return scope_; }
  // Records "Capture setup task panicked during owned work" in the scope
  // (the task wrapper calls it when the task's body panicked).
  void record_panic() const;

 private:
  void acknowledge();
  std::shared_ptr<detail::CompletionCell> cell_;
  std::shared_ptr<PipelineBuildScope> scope_;
};

class PipelineBuildScope : public std::enable_shared_from_this<PipelineBuildScope> {
 public:
  // A new scope: nothing registered or recorded, not committed.
  static std::shared_ptr<PipelineBuildScope> new_macos_segment();

  // A token registered with a cancelled scope is cancelled at once; a
  // committed scope keeps nothing.
  void register_token(const rt::CancellationToken& token);
  // Tracks one task (tracks nothing once committed).
  BuildTaskCompletion task_completion();
  // Forgets finished completions; one that lost its acknowledgement is
  // recorded as a clean-up error.
  void prune_completed();
  // Cancels the scope token and every registered token (not after commit).
  void cancel();
  // True when committed; false (nothing changed) when cancelled before.
  bool commit();
  void record_cleanup_error(std::string message);
  void record_finalization_error(std::string message);
  bool has_recorded_error() const;
  // Records the message and cancels the scope.
  void fail_required(std::string message);
  // Cancels the scope, waits for all tracked work (repeating while finishing
  // tasks start more) and returns the recorded messages joined by "; ", or
  // nothing. The messages stay recorded. Two drains run one after the other.
  asio::awaitable<std::optional<std::string>> drain();

  // The scope's own token: cancelled with the scope.
  const rt::CancellationToken& token() const { return scope_token_; }
  bool committed() const;
  // Tracked completions not yet pruned.
  std::size_t pending_completions() const;

 private:
  static asio::awaitable<std::optional<std::string>> drain_scope(std::shared_ptr<PipelineBuildScope> self);
  void record(std::string message);
  void prune_locked();

  mutable std::mutex token_mutex_;
  std::vector<rt::CancellationToken> tokens_;
  std::atomic<bool> committed_{false};  // written under the token lock
  rt::CancellationToken scope_token_;

  mutable std::mutex completion_mutex_;
  std::vector<std::shared_ptr<detail::CompletionCell>> completions_;

  mutable std::mutex error_mutex_;
  std::vector<std::string> errors_;

  // The drain lock: one drain at a time, waiting drains are suspended.
  std::mutex drain_mutex_;
  bool draining_ = false;
  rt::WaitQueue drain_waiters_;
};

using ScopeRef = std::shared_ptr<PipelineBuildScope>;

// The task-local that holds the current scope.
extern const rt::TaskLocal<ScopeRef> PIPELINE_BUILD_SCOPE;

// The scope current in this task (or thread), or null.
ScopeRef current_build_scope();

// Runs the awaitable with `scope` current (for it and what it starts).
template <typename T>
asio::awaitable<T> with_build_scope(ScopeRef scope, asio::awaitable<T> body) {
  return PIPELINE_BUILD_SCOPE.scope(std::move(scope), std::move(body));
}

namespace detail {
// Holds the completion for the task's life; a panic in the body is recorded
// before it leaves the task.
template <typename T>
asio::awaitable<T> tracked_body(BuildTaskCompletion completion, asio::awaitable<T> body) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(body);
    } else {
      co_return co_await std::move(body);
    }
  } catch (const asio::system_error& e) {
    if (e.code() != asio::error::operation_aborted) completion.record_panic();
    throw;
  } catch (...) {
    completion.record_panic();
    throw;
  }
}
}  // namespace detail

// Starts `body` as a task tracked by the current scope (if any): it holds a
// completion for its whole life and runs with that scope current. With no
// scope current it runs with neither.
template <typename T>
rt::JoinHandle<T> spawn_tracked(asio::awaitable<T> body) {
  auto scope = current_build_scope();
  if (!scope) return rt::spawn(std::move(body));
  auto completion = scope->task_completion();
  auto wrapped = detail::tracked_body<T>(std::move(completion), std::move(body));
  return rt::spawn(with_build_scope<T>(std::move(scope), std::move(wrapped)));
}

// Kept armed by a segment's start-up while it runs. Dropped while armed (the
// start-up was abandoned), it cancels the scope and, inside a runtime,
// drains it in the background, logging "Dropped capture startup cleanup
// failed" with the recorded messages.
class PipelineStartupGuard {
 public:
  explicit PipelineStartupGuard(ScopeRef scope) : scope_(std::move(scope)) {}
  PipelineStartupGuard(PipelineStartupGuard&& o) noexcept
      : scope_(std::move(o.scope_)), armed_(std::exchange(o.armed_, false)) {}
  PipelineStartupGuard& operator=(PipelineStartupGuard&&) = delete;
  ~PipelineStartupGuard();

  void disarm() { armed_ = false; }
  bool armed() const { return armed_; }

 private:
  ScopeRef scope_;
  bool armed_ = true;
};

}  // namespace rix::recording
