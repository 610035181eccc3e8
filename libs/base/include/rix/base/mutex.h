#pragma once
// A mutex that owns the value it guards and is poisoned when a panic unwinds
// through a holder, so that later holders learn the value may be half-changed.

#include <mutex>
#include <optional>
#include <utility>

namespace rix {

template <typename T>
class Mutex {
 public:
  class Guard {
   public:
    Guard(Guard&& o) noexcept
        : m_(std::exchange(o.m_, nullptr)), lock_(std::move(o.lock_)), exceptions_(o.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (m_ != nullptr && std::uncaught_exceptions() > exceptions_) m_->poisoned_ = true;
    }
    T& operator*() const noexcept { return m_->value_; }
    T* operator->() const noexcept { return &m_->value_; }
    // True when an earlier holder panicked while holding the lock.
    bool poisoned() const noexcept { return was_poisoned_; }

   private:
    friend class Mutex;
    Guard(Mutex* m, std::unique_lock<std::mutex> lock)
        : m_(m), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()), was_poisoned_(m->poisoned_) {}
    Mutex* m_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
    bool was_poisoned_ = false;
  };

  Mutex() = default;
  explicit Mutex(T value) : value_(std::move(value)) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  Guard lock() { return Guard(this, std::unique_lock(mutex_)); }
  // Never waits: nullopt when another thread holds the lock.
  std::optional<Guard> try_lock() {
    std::unique_lock l(mutex_, std::try_to_lock);
    if (!l.owns_lock()) return std::nullopt;
    return Guard(this, std::move(l));
  }
  bool is_poisoned() const noexcept { return poisoned_; }
  void clear_poison() noexcept { poisoned_ = false; }

 private:
  std::mutex mutex_;
  T value_{};
  bool poisoned_ = false;
};

}  // namespace rix
