#pragma once
// Waiting in tests for something another thread does: polls a condition
// until it holds or a limit passes (the limit only bounds a failing test).

#include <chrono>
#include <functional>
#include <thread>

namespace rix::testing {

inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::steady_clock::duration limit = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace rix::testing
