#include "rix/recording/resolution_limits.h"

#include <gtest/gtest.h>

#include "rix/log/capture.h"

namespace {

using rix::recording::resolution_limits::calculate_gpu_compatible_size;
using Size = std::pair<std::uint32_t, std::uint32_t>;

TEST(ResolutionLimits, FitsTheEncoderKeepingTheAspectRatio) {
  struct Case {
    std::uint32_t w, h, max;
    std::optional<Size> want;
    bool logged;
  };
  const Case cases[] = {
      {3840, 2160, 4096, std::nullopt, false},    {1921, 1080, 4096, Size{1920, 1080}, false},
      {5120, 2880, 4096, Size{4096, 2304}, true}, {6016, 3384, 4096, Size{4096, 2304}, true},
      {2160, 5000, 4096, Size{1768, 4096}, true}, {1, 1, 4096, Size{2, 2}, false},
      {5000, 1, 4096, Size{4096, 2}, true},
  };
  for (const auto& c : cases) {
    rix::log::ScopedCapture capture;
    EXPECT_EQ(calculate_gpu_compatible_size(c.w, c.h, c.max), c.want) << c.w << "x" << c.h;
    const auto events = capture->events();
    EXPECT_EQ(events.size(), c.logged ? 1u : 0u) << c.w << "x" << c.h;
    if (c.logged && !events.empty()) {
      EXPECT_EQ(events[0].target, "rix_recording::resolution_limits");
      EXPECT_EQ(events[0].message, "Studio mode auto-downscaling applied for hardware encoder compatibility");
    }
  }
}

}  // namespace
