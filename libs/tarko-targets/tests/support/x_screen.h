#pragma once
// Helpers of the tests that use the Xvfb screen of scripts/services: the id
// of its whole-screen monitor and a pointer move.

#include <cstdint>
#include <cstdlib>

#include <gtest/gtest.h>

#include "rix/tarko_targets/display.h"
#include "rix/tarko_targets/x11.h"

namespace rix::testing {

// The monitor named "screen" (Xvfb's own), else the first one listed.
inline tarko_targets::DisplayId screen_id() {
  const auto displays = tarko_targets::DisplayImpl::list();
  for (const auto& d : displays) {
    if (d.name() == "screen") return d.id();
  }
  return displays.front().id();
}

// Moves the pointer to (x, y) on the root and waits until the server did.
inline void warp_pointer(int x, int y) {
  auto conn = tarko_targets::x11util::connect();
  ASSERT_TRUE(conn);
  xcb_connection_t* c = conn->get();
  xcb_warp_pointer(c, XCB_NONE, tarko_targets::x11util::first_screen(c)->root, 0, 0, 0, 0, static_cast<std::int16_t>(x),
                   static_cast<std::int16_t>(y));
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

}  // namespace rix::testing
