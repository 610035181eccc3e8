#pragma once
// A value set at most once, readable from any thread afterwards. The first
// writer wins; later set() calls hand their value back. get_or_init runs one
// initialiser at a time: the others wait (cancellably) for its value, and if
// it fails or is cancelled the next waiter runs its own.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>

#include "rix/rt/waker.h"

namespace rix::rt {

template <typename T>
class OnceCell {
 public:
  OnceCell() = default;
  OnceCell(const OnceCell&) = delete;
  OnceCell& operator=(const OnceCell&) = delete;

  // The value, or nullptr while unset. Stable once set.
  const T* get() const {
    std::lock_guard lock(core_->mutex);
    return core_->value ? &*core_->value : nullptr;
  }

  // Sets the value unless one is set; otherwise gives `value` back.
  std::optional<T> set(T value) {
    std::lock_guard lock(core_->mutex);
    if (core_->value) return value;
    core_->value.emplace(std::move(value));
    core_->waiters.wake_all();
    return std::nullopt;
  }

  // The value, running `init` (a callable returning asio::awaitable of
  // std::optional<T>) when no value is set and nobody else is initialising.
  // An initialiser that yields nullopt leaves the cell unset (the result is
  // then nullptr for this caller, and the next waiter tries).
  template <typename Init>
  asio::awaitable<const T*> get_or_init(Init init) {
    auto core = core_;
    auto wait = park_until([core](auto& source) { return core->poll(&source); });
    auto turn = co_await std::move(wait);
    if (!turn.mine) co_return turn.value;
    Release release{core};
    auto op = init();
    std::optional<T> made = co_await std::move(op);
    co_return release.finish(std::move(made));
  }

  // The same for a plain thread; `init` is a plain callable returning
  // std::optional<T>. nullopt when `limit` passed while another initialiser
  // ran.
  template <typename Init>
  const T* get_or_init_blocking(Init init, std::optional<std::chrono::steady_clock::duration> limit = std::nullopt) {
    auto core = core_;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (limit) deadline = std::chrono::steady_clock::now() + *limit;
    auto turn = block_until([core](auto& source) { return core->poll(&source); }, deadline);
    if (!turn || !turn->mine) return turn ? turn->value : nullptr;
    Release release{core};
    return release.finish(init());
  }

 private:
  struct Turn {
    const T* value = nullptr;  // set: the cell's value
    bool mine = false;         // unset: the caller initialises
  };
  struct Core {
    std::mutex mutex;
    std::optional<T> value;
    bool initialising = false;
    WaitQueue waiters;

    template <typename Source>
    std::optional<Turn> poll(Source* source) {
      std::lock_guard lock(mutex);
      if (value) return Turn{&*value, false};
      if (!initialising) {
        initialising = true;
        return Turn{nullptr, true};
      }
      waiters.add(source->waker());
      return std::nullopt;
    }
  };
  // Ends an initialiser's turn however it leaves (value, nullopt, cancelled).
  struct Release {
    std::shared_ptr<Core> core;
    bool done = false;
    const T* finish(std::optional<T> made) {
      std::lock_guard lock(core->mutex);
      done = true;
      core->initialising = false;
      if (made && !core->value) core->value.emplace(std::move(*made));
      core->waiters.wake_all();
      return core->value ? &*core->value : nullptr;
    }
    ~Release() {
      if (done) return;
      std::lock_guard lock(core->mutex);
      core->initialising = false;
      core->waiters.wake_all();
    }
  };
  std::shared_ptr<Core> core_ = std::make_shared<Core>();
};

}  // namespace rix::rt
