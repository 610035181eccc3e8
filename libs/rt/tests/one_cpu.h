#pragma once
// Forces an interleaving that is otherwise a matter of luck. While a OneCpu
// lives, the calling thread and every thread it starts share the one CPU it
// runs on; a call made through at_idle_priority then yields to any other of
// those threads that becomes runnable, so the work it sets off runs at once,
// between two statements of the call.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <utility>

namespace rix::rt::testing {

class OneCpu {
 public:
  OneCpu() {
    EXPECT_EQ(pthread_getaffinity_np(pthread_self(), sizeof saved_, &saved_), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(static_cast<std::size_t>(sched_getcpu()), &one);
    EXPECT_EQ(pthread_setaffinity_np(pthread_self(), sizeof one, &one), 0);
  }
  ~OneCpu() { pthread_setaffinity_np(pthread_self(), sizeof saved_, &saved_); }
  OneCpu(const OneCpu&) = delete;
  OneCpu& operator=(const OneCpu&) = delete;

 private:
  cpu_set_t saved_;
};

template <typename F>
decltype(auto) at_idle_priority(F&& f) {
  const sched_param param{};
  EXPECT_EQ(pthread_setschedparam(pthread_self(), SCHED_IDLE, &param), 0);
  struct Restore {
    ~Restore() {
      const sched_param param{};
      pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
    }
  } restore;
  return std::forward<F>(f)();
}

}  // namespace rix::rt::testing
