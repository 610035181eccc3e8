#pragma once
// Screen capture helpers shared by the capture sources and the diagnostics.

#include <cstdint>

namespace rix::recording::sources::screen_capture {

// The frame rate to use for a display that reports `reported_hz` (0 when its
// mode states none): rounded half away from zero and capped at 500; 60, with
// a warning, when the rounded rate is not a finite number above zero.
std::uint32_t validated_refresh_rate(double reported_hz);

}  // namespace rix::recording::sources::screen_capture
