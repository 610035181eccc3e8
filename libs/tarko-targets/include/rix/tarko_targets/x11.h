#pragma once
// Small owners for xcb: the connection, replies (malloc'd by xcb) and atoms.
// Shared by the target queries, the capture stream and the screenshots, which
// each open their own connection (xcb connections are thread-safe, but a
// capture thread should not queue behind another thread's round trips).

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <xcb/xcb.h>

namespace rix::tarko_targets::x11util {

struct ConnectionDeleter {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionDeleter>;

template <typename T>
struct ReplyDeleter {
  void operator()(T* r) const { std::free(r); }
};
template <typename T>
using Reply = std::unique_ptr<T, ReplyDeleter<T>>;

template <typename T>
Reply<T> reply(T* r) {
  return Reply<T>(r);
}

// Connects to the named X display ("" or none reads $DISPLAY); none when the
// server cannot be reached.
std::optional<Connection> connect(const std::optional<std::string>& display = std::nullopt);

// The root window of the first screen.
xcb_screen_t* first_screen(xcb_connection_t* c);

// The atom of a name (created when missing); XCB_ATOM_NONE on failure.
xcb_atom_t atom(xcb_connection_t* c, std::string_view name);

// A property of a window as 32-bit values (CARDINAL, WINDOW, ATOM lists);
// empty when missing or of another format.
std::vector<std::uint32_t> property32(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                      std::uint32_t max_values = 1u << 20);
// A text property (UTF8_STRING or STRING), none when missing.
std::optional<std::string> text_property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property);

}  // namespace rix::tarko_targets::x11util
