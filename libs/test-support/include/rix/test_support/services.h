#pragma once
// Tests that need the X server or the audio server that scripts/services
// starts. Run by hand without the service such a test skips; under CI=true a
// missing service is a failure, so that a broken CI set-up cannot pass by
// skipping everything that matters.

#include <cstdlib>
#include <string_view>

#include <gtest/gtest.h>

namespace rix::testing {

inline bool running_in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

inline bool has_env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

}  // namespace rix::testing

// Skips (or, under CI=true, fails) the current test unless `available`.
#define RIX_REQUIRE_SERVICE(available, what)                                               \
  do {                                                                                     \
    if (!(available)) {                                                                    \
      if (::rix::testing::running_in_ci()) FAIL() << what << " is required under CI=true"; \
      GTEST_SKIP() << "no " << what;                                                       \
    }                                                                                      \
  } while (false)

#define RIX_REQUIRE_X_DISPLAY() RIX_REQUIRE_SERVICE(::rix::testing::has_env("DISPLAY"), "X display")
#define RIX_REQUIRE_PULSE() RIX_REQUIRE_SERVICE(::rix::testing::has_env("PULSE_SERVER"), "PulseAudio server")
