#include "rix/tarko_targets/x11.h"

#include <cstring>

namespace rix::tarko_targets::x11util {

std::optional<Connection> connect(const std::optional<std::string>& display) {
  const char* name = (display && !display->empty()) ? display->c_str() : nullptr;
  Connection conn(xcb_connect(name, nullptr));
  if (xcb_connection_has_error(conn.get()) != 0) return std::nullopt;
  return conn;
}

xcb_screen_t* first_screen(xcb_connection_t* c) { return xcb_setup_roots_iterator(xcb_get_setup(c)).data; }

xcb_atom_t atom(xcb_connection_t* c, std::string_view name) {
  auto r = reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
  return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::vector<std::uint32_t> property32(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                      std::uint32_t max_values) {
  auto r = reply(xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, max_values), nullptr));
  if (!r || r->format != 32) return {};
  const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
  const int n = xcb_get_property_value_length(r.get()) / 4;
  return std::vector<std::uint32_t>(v, v + (n > 0 ? n : 0));
}

std::optional<std::string> text_property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
  auto r = reply(
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), nullptr));
  if (!r || r->format != 8 || r->type == XCB_ATOM_NONE) return std::nullopt;
  const int len = xcb_get_property_value_length(r.get());
  return std::string(static_cast<const char*>(xcb_get_property_value(r.get())),
                     static_cast<std::size_t>(len > 0 ? len : 0));
}

}  // namespace rix::tarko_targets::x11util
