#include "rix/tarko_targets/window.h"

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "rix/tarko_targets/x11.h"
#include "rix/test_support/services.h"
#include "x_test_client.h"

namespace {

using rix::tarko_targets::DisplayImpl;
using rix::tarko_targets::LogicalBounds;
using rix::tarko_targets::PhysicalSize;
using rix::tarko_targets::WindowId;
using rix::tarko_targets::WindowIdImpl;
using rix::tarko_targets::WindowImpl;
using rix::testing::XTestClient;

void warp_pointer(int x, int y) {
  auto conn = rix::tarko_targets::x11util::connect();
  ASSERT_TRUE(conn);
  xcb_connection_t* c = conn->get();
  xcb_warp_pointer(c, XCB_NONE, rix::tarko_targets::x11util::first_screen(c)->root, 0, 0, 0, 0,
                   static_cast<std::int16_t>(x), static_cast<std::int16_t>(y));
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

TEST(WindowId, ParsesLikeDisplayIdsWithItsOwnMessage) {
  const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
      {"+42", 42u}, {"4294967295", 4294967295u}, {"", {}},    {"+", {}},  {"-", {}},
      {"-1", {}},   {"4294967296", {}},          {"12a", {}}, {" 1", {}},
  };
  for (const auto& [text, expected] : cases) {
    const auto parsed = WindowIdImpl::from_str(text);
    if (expected) {
      ASSERT_TRUE(parsed.has_value()) << text;
      EXPECT_EQ(parsed->value, *expected) << text;
    } else {
      ASSERT_FALSE(parsed.has_value()) << text;
      EXPECT_EQ(parsed.error().display(), "Invalid window ID") << text;
    }
  }
  EXPECT_EQ(WindowId{77}.to_string(), "77");
}

TEST(WindowList, ListsWindowsFrontToBackWithTheirAttributes) {
  RIX_REQUIRE_X_DISPLAY();
  auto below = XTestClient::start(
      {"--x", "100", "--y", "120", "--w", "300", "--h", "200", "--title", "Below", "--class", "BelowApp", "--icon"});
  ASSERT_TRUE(below);
  auto above = XTestClient::start({"--x", "150", "--y", "160", "--w", "200", "--h", "100", "--title", "Über"});
  ASSERT_TRUE(above);

  const auto ids = WindowImpl::list();
  const auto pos_below = std::find(ids.begin(), ids.end(), WindowId{below->window()});
  const auto pos_above = std::find(ids.begin(), ids.end(), WindowId{above->window()});
  ASSERT_NE(pos_below, ids.end());
  ASSERT_NE(pos_above, ids.end());
  EXPECT_LT(pos_above, pos_below);

  const auto w = WindowImpl::from_id(WindowId{below->window()});
  ASSERT_TRUE(w);
  EXPECT_EQ(w->name(), "Below");
  EXPECT_EQ(WindowImpl(WindowId{above->window()}).name(), "Über");
  EXPECT_EQ(w->owner_pid(), below->pid());
  EXPECT_EQ(w->owner_name(), "BelowApp");
  EXPECT_EQ(w->level(), 0);
  EXPECT_EQ(w->logical_bounds(), (LogicalBounds{100, 120, 300, 200}));
  EXPECT_EQ(w->physical_size(), (PhysicalSize{300, 200}));
  const auto displays = DisplayImpl::list();
  ASSERT_FALSE(displays.empty());
  EXPECT_EQ(w->display(), displays.front().id());

  // The 128-pixel icon is chosen and handed on as PNG.
  const auto icon = w->app_icon();
  ASSERT_TRUE(icon);
  ASSERT_GE(icon->size(), 24u);
  EXPECT_EQ(std::memcmp(icon->data(), "\x89PNG", 4), 0);
  EXPECT_EQ((*icon)[19], 128);  // IHDR width, big-endian
  EXPECT_FALSE(WindowImpl(WindowId{above->window()}).app_icon());

  // Under the pointer: both where they overlap, front first; only the lower
  // one where it alone is.
  warp_pointer(200, 200);
  const auto under = WindowImpl::list_containing_cursor();
  ASSERT_GE(under.size(), 2u);
  EXPECT_EQ(under[0], WindowId{above->window()});
  EXPECT_EQ(under[1], WindowId{below->window()});
  warp_pointer(110, 300);
  const auto only = WindowImpl::list_containing_cursor();
  ASSERT_FALSE(only.empty());
  EXPECT_EQ(only[0], WindowId{below->window()});
  // The right edge belongs to the outside.
  warp_pointer(400, 300);
  const auto edge = WindowImpl::list_containing_cursor();
  EXPECT_EQ(std::find(edge.begin(), edge.end(), WindowId{below->window()}), edge.end());
  EXPECT_TRUE(DisplayImpl::get_containing_cursor().has_value());
}

TEST(WindowList, AClosedWindowAnswersNone) {
  RIX_REQUIRE_X_DISPLAY();
  auto client = XTestClient::start({"--title", "Short-lived"});
  ASSERT_TRUE(client);
  const WindowId id{client->window()};
  ASSERT_TRUE(WindowImpl::from_id(id));
  client.reset();
  // The server notices the client is gone within a round trip or two.
  for (int i = 0; i < 100 && WindowImpl(id).logical_bounds(); ++i) usleep(10'000);
  const WindowImpl w(id);
  EXPECT_FALSE(WindowImpl::from_id(id));
  EXPECT_FALSE(w.name());
  EXPECT_FALSE(w.owner_pid());
  EXPECT_FALSE(w.owner_name());
  EXPECT_FALSE(w.level());
  EXPECT_FALSE(w.logical_bounds());
  EXPECT_FALSE(w.physical_size());
  EXPECT_FALSE(w.display());
}

}  // namespace
