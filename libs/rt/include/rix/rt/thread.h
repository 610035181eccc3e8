#pragma once
// A named OS thread with a result slot. The body's value (or its panic, caught
// at the thread boundary) lands in the slot; join waits without limit,
// join_for within a limit, and reap_later hands a thread that is still
// running to a detached reaper that reports its late finish.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "rix/base/error.h"
#include "rix/base/panic.h"
#include "rix/log/log.h"
#include "rix/rt/join_handle.h"

namespace rix::rt {

template <typename T>
class Thread {
 public:
  // Starts `body` on a new thread named `name` (kept whole in logs, truncated
  // for the OS). Fails with "failed to spawn thread".
  template <typename F>
  static Result<Thread> spawn(std::string name, F body) {
    auto state = std::make_shared<detail::TaskState<T>>(detail::next_task_id());
    try {
      std::thread t([state, name, body = std::move(body)]() mutable {
        rix::log::set_thread_name(name);
        try {
          if constexpr (std::is_void_v<T>) {
            body();
            state->complete({});
          } else {
            state->complete(body());
          }
        } catch (...) {
          const auto message = current_exception_message();
          report_panic(PanicKind::Suppressed, fmt::format("thread {}", name), message);
          state->complete(std::unexpected(JoinError::panicked(state->id(), message)));
        }
      });
      return Thread(std::move(name), std::move(t), JoinHandle<T>(state));
    } catch (const std::system_error&) {
      return fail("failed to spawn thread");
    }
  }

  Thread(Thread&&) noexcept = default;
  Thread& operator=(Thread&&) noexcept = default;
  // A thread never joined is detached: it runs on by itself.
  ~Thread() {
    if (thread_.joinable()) thread_.detach();
  }

  const std::string& name() const { return name_; }
  bool is_finished() const { return handle_.is_finished(); }

  // Waits for the thread to end and returns its result.
  JoinResult<T> join() {
    auto r = handle_.join_blocking();
    thread_.join();
    return r;
  }
  // Waits at most `limit`; nullopt (the thread still runs, this object still
  // owns it) when it has not ended by then.
  std::optional<JoinResult<T>> join_for(std::chrono::steady_clock::duration limit) {
    auto r = handle_.join_blocking_for(limit);
    if (r) thread_.join();
    return r;
  }
  // The same from a task: completes when the thread's body has returned.
  asio::awaitable<JoinResult<T>> join_async() { return handle_.join(); }

  // Hands the thread to a detached reaper thread, which joins it whenever it
  // ends and passes the result to `on_exit`. Fails with "failed to spawn
  // thread" when the reaper cannot start (the thread then stays detached).
  static Status reap_later(Thread thread, std::function<void(const std::string& name, JoinResult<T>)> on_exit) {
    try {
      std::thread([t = std::move(thread), on_exit = std::move(on_exit)]() mutable {
        auto r = t.join();
        if (on_exit) on_exit(t.name(), std::move(r));
      }).detach();
      return {};
    } catch (const std::system_error&) {
      return fail("failed to spawn thread");
    }
  }

 private:
  Thread(std::string name, std::thread t, JoinHandle<T> handle)
      : name_(std::move(name)), thread_(std::move(t)), handle_(std::move(handle)) {}
  std::string name_;
  std::thread thread_;
  JoinHandle<T> handle_;
};

}  // namespace rix::rt
