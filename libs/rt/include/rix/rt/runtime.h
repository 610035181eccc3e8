#pragma once
// The async runtime: worker threads running Asio coroutines (I/O and timers),
// a blocking pool for work that must not hold a worker, and the task layer on
// top (spawn, spawn_blocking, block_on). Every task runs on its own strand
// behind a TaskExecutor, so its task-locals and log spans follow it.
//
//   rix::rt::Runtime rt;                       // two workers
//   auto h = rt.handle().spawn(work());        // JoinHandle
//   auto v = rt.handle().block_on(other());    // from a non-runtime thread

#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/system_error.hpp>

#include "rix/base/panic.h"
#include "rix/rt/context.h"
#include "rix/rt/join_handle.h"

namespace rix::rt {

struct RuntimeOptions {
  std::size_t workers = 2;
  std::string name = "rix-rt";
  // Upper bound of blocking-pool threads; idle ones exit after keep_alive.
  std::size_t max_blocking_threads = 64;
  std::chrono::milliseconds blocking_keep_alive{10'000};
  // How long shutdown waits for aborted tasks to unwind before it stops the
  // workers regardless.
  std::chrono::milliseconds shutdown_grace{1'000};
};

using Executor = TaskExecutor<asio::strand<asio::io_context::executor_type>>;

namespace detail {

class BlockingPool;

// Shared by the Runtime, its Handles and its tasks.
class RuntimeCore : public std::enable_shared_from_this<RuntimeCore> {
 public:
  explicit RuntimeCore(RuntimeOptions options);
  ~RuntimeCore();

  void start();
  void shutdown();

  // Registers a new task; false once shutdown has begun. An admitted spawn
  // holds executors of the I/O context until it calls spawned(); shutdown
  // destroys the context only after every such call.
  bool admit(const std::shared_ptr<TaskBase>& task);
  void spawned();
  void retire(std::uint64_t id);
  // Runs f on the task's strand unless the runtime has stopped.
  bool post_to(const asio::any_io_executor& ex, std::function<void()> f);
  asio::io_context& io() { return *io_; }
  BlockingPool& blocking() { return *blocking_; }
  bool on_worker_thread() const;
  const RuntimeOptions& options() const { return options_; }

 private:
  RuntimeOptions options_;
  std::optional<asio::io_context> io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> workers_;
  std::shared_ptr<BlockingPool> blocking_;
  mutable std::mutex mutex_;
  std::condition_variable idle_cv_;
  bool accepting_ = true;
  bool stopped_ = false;
  std::size_t spawning_ = 0;
  std::unordered_map<std::uint64_t, std::weak_ptr<TaskBase>> live_;
};

// The blocking pool: detached threads, so shutdown never waits for a job.
class BlockingPool {
 public:
  using Job = std::move_only_function<void(bool run)>;
  static std::shared_ptr<BlockingPool> create(std::string name, std::size_t max_threads,
                                              std::chrono::milliseconds keep_alive);
  // Queues a job; it is called with run=false (and must then only record
  // cancellation) when the pool has shut down before it started.
  void submit(Job job);
  void shutdown();

  struct Shared;
  explicit BlockingPool(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

 private:
  std::shared_ptr<Shared> shared_;
};

RuntimeCore* current_runtime();

// Ends an admitted spawn (see RuntimeCore::admit) when it goes away.
class Spawning {
 public:
  explicit Spawning(RuntimeCore& core) : core_(core) {}
  ~Spawning() { core_.spawned(); }
  Spawning(const Spawning&) = delete;
  Spawning& operator=(const Spawning&) = delete;

 private:
  RuntimeCore& core_;
};

// Held by a task's completion handler: whichever way the task's coroutine
// goes (finished, unwound by cancellation, or destroyed unrun at shutdown),
// the task ends as cancelled unless it already stored an outcome.
template <typename T>
class Finisher {
 public:
  Finisher(std::shared_ptr<TaskState<T>> state, std::weak_ptr<RuntimeCore> rt)
      : state_(std::move(state)), rt_(std::move(rt)) {}
  ~Finisher() {
    state_->complete(std::unexpected(JoinError::cancelled(state_->id())));
    if (auto rt = rt_.lock()) rt->retire(state_->id());
  }
  Finisher(const Finisher&) = delete;
  Finisher& operator=(const Finisher&) = delete;

 private:
  std::shared_ptr<TaskState<T>> state_;
  std::weak_ptr<RuntimeCore> rt_;
};

// The task boundary: runs the body, turns cancellation and panics into the
// task's JoinError.
template <typename T>
asio::awaitable<void> run_task(std::shared_ptr<TaskState<T>> state, asio::awaitable<T> body) {
  if (state->abort_requested()) co_return;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(body);
      state->complete({});
    } else {
      auto value = co_await std::move(body);
      state->complete(std::move(value));
    }
  } catch (const asio::system_error& e) {
    // Cancellation unwinds with operation_aborted; the Finisher records it.
    if (e.code() != asio::error::operation_aborted || !state->abort_requested()) {
      report_panic(PanicKind::Suppressed, "async task", e.what());
      state->complete(std::unexpected(JoinError::panicked(state->id(), e.what())));
    }
  } catch (...) {
    const auto message = current_exception_message();
    report_panic(PanicKind::Suppressed, "async task", message);
    state->complete(std::unexpected(JoinError::panicked(state->id(), message)));
  }
}

template <typename T>
struct AwaitableValue;
template <typename T, typename E>
struct AwaitableValue<asio::awaitable<T, E>> {
  using type = T;
};

}  // namespace detail

// A copyable reference to a runtime, for spawning from anywhere.
class Handle {
 public:
  Handle() = default;
  explicit Handle(std::shared_ptr<detail::RuntimeCore> core) : core_(std::move(core)) {}

  // The runtime of the calling worker or task, if any.
  static std::optional<Handle> try_current();
  // The same; a broken invariant outside a runtime.
  static Handle current();

  bool valid() const { return core_ != nullptr; }

  // Starts the awaitable as a task on the workers. It inherits the caller's
  // task-locals and log spans. After shutdown began the task never runs and
  // joins as cancelled.
  template <typename T>
  JoinHandle<T> spawn(asio::awaitable<T> body) const {
    return spawn_as(std::make_shared<detail::TaskState<T>>(detail::next_task_id()), std::move(body));
  }

  // The same with a task state made by the caller, who can so publish the
  // task (for abort or inspection) before it may run.
  template <typename T>
  JoinHandle<T> spawn_as(std::shared_ptr<detail::TaskState<T>> state, asio::awaitable<T> body) const {
    if (!core_->admit(state)) {
      state->complete(std::unexpected(JoinError::cancelled(state->id())));
      return JoinHandle<T>(state);
    }
    // Declared before the executors below, so that it ends after them.
    detail::Spawning spawning(*core_);
    auto ctx = std::make_shared<TaskContext>();
    ctx->locals = current_context().locals;
    ctx->spans = rix::log::current_spans();
    ctx->runtime = core_.get();
    Executor ex(asio::make_strand(core_->io().get_executor()), std::move(ctx));
    auto signal = std::make_shared<asio::cancellation_signal>();
    std::weak_ptr<detail::RuntimeCore> weak_core = core_;
    asio::any_io_executor any_ex = ex;
    state->set_abort_hook([signal, any_ex, weak_core] {
      if (auto core = weak_core.lock())
        core->post_to(any_ex, [signal] { signal->emit(asio::cancellation_type::terminal); });
    });
    auto finisher = std::make_shared<detail::Finisher<T>>(state, weak_core);
    asio::co_spawn(ex, detail::run_task<T>(state, std::move(body)),
                   asio::bind_cancellation_slot(signal->slot(), [signal, finisher](std::exception_ptr) {}));
    return JoinHandle<T>(state);
  }

  // Runs blocking work on the blocking pool, with this runtime current (the
  // job may spawn tasks). Abort only prevents a job that has not started; a
  // running job runs to its end, even past the runtime's shutdown.
  template <typename F>
  auto spawn_blocking(F f) const -> JoinHandle<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    auto state = std::make_shared<detail::TaskState<R>>(detail::next_task_id());
    auto locals = current_context().locals;
    auto spans = rix::log::current_spans();
    std::weak_ptr<detail::RuntimeCore> weak_core = core_;
    core_->blocking().submit(
        [state, weak_core, f = std::move(f), locals = std::move(locals), spans = std::move(spans)](bool run) mutable {
          // Held while the job runs, so that the runtime it sees as current
          // stays valid (its tasks are refused once it has shut down).
          auto core = weak_core.lock();
          if (!run || !core || state->abort_requested()) {
            state->complete(std::unexpected(JoinError::cancelled(state->id())));
            return;
          }
          TaskContext ctx;
          ctx.locals = std::move(locals);
          ctx.spans = std::move(spans);
          ctx.runtime = core.get();
          ContextScope scope(&ctx);
          try {
            if constexpr (std::is_void_v<R>) {
              f();
              state->complete({});
            } else {
              state->complete(f());
            }
          } catch (...) {
            const auto message = current_exception_message();
            report_panic(PanicKind::Suppressed, "blocking task", message);
            state->complete(std::unexpected(JoinError::panicked(state->id(), message)));
          }
        });
    return JoinHandle<R>(state);
  }

  // Runs the awaitable to completion from a thread outside the runtime (a
  // broken invariant on a worker, which would deadlock).
  template <typename T>
  JoinResult<T> block_on(asio::awaitable<T> body) const {
    if (core_->on_worker_thread()) rix::fatal("block_on called on an async runtime worker");
    return spawn(std::move(body)).join_blocking();
  }

  asio::io_context::executor_type io_executor() const { return core_->io().get_executor(); }
  const std::shared_ptr<detail::RuntimeCore>& core() const { return core_; }

 private:
  std::shared_ptr<detail::RuntimeCore> core_;
};

// Owns a runtime: starts its workers, and on destruction (or shutdown())
// cancels every task, waits briefly for them to unwind and stops the workers.
// Blocking jobs already running are not waited for.
class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Handle handle() const { return Handle(core_); }
  void shutdown();

 private:
  std::shared_ptr<detail::RuntimeCore> core_;
};

// Free functions over the current runtime (a broken invariant outside one).
template <typename T>
JoinHandle<T> spawn(asio::awaitable<T> body) {
  return Handle::current().spawn(std::move(body));
}
template <typename F>
auto spawn_blocking(F f) {
  return Handle::current().spawn_blocking(std::move(f));
}

}  // namespace rix::rt
