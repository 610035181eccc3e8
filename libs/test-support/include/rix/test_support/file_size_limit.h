#pragma once
// Runs a step with the process's file-size limit lowered, so that a write
// fails part way ("File too large") as it would on a full disk. SIGXFSZ is
// ignored meanwhile; both are restored afterwards.

#include <sys/resource.h>

#include <csignal>
#include <cstddef>

#include <gtest/gtest.h>

namespace rix::testing {

template <typename Fn>
auto with_file_size_limit(std::size_t bytes, Fn&& fn) {
  struct rlimit saved {};
  EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = bytes;
  EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto result = fn();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  return result;
}

}  // namespace rix::testing
