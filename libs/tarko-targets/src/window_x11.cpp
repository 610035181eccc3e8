// Window list and per-window attributes from the X server: EWMH properties
// when a window manager runs, the root's children otherwise, X-Resource for
// the owning process.

#include <algorithm>
#include <cstring>
#include <fstream>

#include <xcb/res.h>
#include <xcb/xcb.h>

#include "rix/tarko_targets/png.h"
#include "rix/tarko_targets/window.h"
#include "rix/tarko_targets/x11.h"

namespace rix::tarko_targets::platform::x11 {
namespace {

using tarko_targets::x11util::atom;
using tarko_targets::x11util::property32;
using tarko_targets::x11util::reply;

bool viewable(xcb_connection_t* c, xcb_window_t w) {
  auto attrs = reply(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr));
  return attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE && attrs->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
}

bool has_atom(const std::vector<std::uint32_t>& values, xcb_atom_t a) {
  return a != XCB_ATOM_NONE && std::find(values.begin(), values.end(), a) != values.end();
}

// Desktop backgrounds are part of the screen, not windows one picks.
bool is_desktop(xcb_connection_t* c, xcb_window_t w) {
  const auto types = property32(c, w, atom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32);
  return has_atom(types, atom(c, "_NET_WM_WINDOW_TYPE_DESKTOP"));
}

std::vector<WindowId> list_on(xcb_connection_t* c) {
  const xcb_window_t root = tarko_targets::x11util::first_screen(c)->root;
  std::vector<xcb_window_t> bottom_to_top;
  const auto stacking = property32(c, root, atom(c, "_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW);
  if (!stacking.empty()) {
    bottom_to_top.assign(stacking.begin(), stacking.end());
  } else {
    auto tree = reply(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    if (!tree) return {};
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    bottom_to_top.assign(children, children + xcb_query_tree_children_length(tree.get()));
  }
  std::vector<WindowId> out;
  for (auto it = bottom_to_top.rbegin(); it != bottom_to_top.rend(); ++it) {
    if (viewable(c, *it) && !is_desktop(c, *it)) out.push_back(WindowId{*it});
  }
  return out;
}

std::optional<LogicalBounds> bounds_on(xcb_connection_t* c, xcb_window_t w) {
  auto geometry = reply(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr));
  if (!geometry) return std::nullopt;
  auto at = reply(xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, geometry->root, 0, 0), nullptr));
  if (!at) return std::nullopt;
  return LogicalBounds{static_cast<double>(at->dst_x), static_cast<double>(at->dst_y),
                       static_cast<double>(geometry->width), static_cast<double>(geometry->height)};
}

bool exists(xcb_connection_t* c, xcb_window_t w) {
  return reply(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr)) != nullptr;
}

std::optional<std::int32_t> pid_from_xres(xcb_connection_t* c, xcb_window_t w) {
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_res_id);
  if (ext == nullptr || ext->present == 0) return std::nullopt;
  xcb_res_client_id_spec_t spec{w, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
  auto r = reply(xcb_res_query_client_ids_reply(c, xcb_res_query_client_ids(c, 1, &spec), nullptr));
  if (!r) return std::nullopt;
  for (auto it = xcb_res_query_client_ids_ids_iterator(r.get()); it.rem > 0; xcb_res_client_id_value_next(&it)) {
    if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) != 0 &&
        xcb_res_client_id_value_value_length(it.data) >= 1) {
      return static_cast<std::int32_t>(*xcb_res_client_id_value_value(it.data));
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<WindowId> WindowImpl::list() {
  auto conn = tarko_targets::x11util::connect();
  if (!conn) return {};
  return list_on(conn->get());
}

std::optional<WindowImpl> WindowImpl::from_id(WindowId id) {
  const auto ids = list();
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) return std::nullopt;
  return WindowImpl(id);
}

std::vector<WindowId> WindowImpl::list_containing_cursor() {
  auto conn = tarko_targets::x11util::connect();
  if (!conn) return {};
  xcb_connection_t* c = conn->get();
  const xcb_window_t root = tarko_targets::x11util::first_screen(c)->root;
  auto pointer = reply(xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr));
  if (!pointer) return {};
  std::vector<WindowId> out;
  for (const WindowId id : list_on(c)) {
    const auto b = bounds_on(c, id.value);
    if (b && b->contains(pointer->root_x, pointer->root_y)) out.push_back(id);
  }
  return out;
}

std::optional<std::string> WindowImpl::name() const {
  auto conn = tarko_targets::x11util::connect();
  if (!conn) return std::nullopt;
  xcb_connection_t* c = conn->get();
  if (auto n = tarko_targets::x11util::text_property(c, id_.value, atom(c, "_NET_WM_NAME"))) return n;
  return tarko_targets::x11util::text_property(c, id_.value, XCB_ATOM_WM_NAME);
}

std::optional<std::string> WindowImpl::owner_name() const {
  auto conn = tarko_targets::x11util::connect();
  if (!conn) return std::nullopt;
  xcb_connection_t* c = conn->get();
  // WM_CLASS holds "instance\0class\0".
  if (auto cls = tarko_targets::x11util::text_property(c, id_.value, XCB_ATOM_WM_CLASS)) {
    const auto nul = cls->find('\0');
    if (nul != std::string::npos) {
      std::string name = cls->substr(nul + 1);
      if (!name.empty() && name.back() == '\0') name.pop_back();
      if (!name.empty()) return name;
    }
  }
  const auto pid = owner_pid();
  if (!pid) return std::nullopt;
  std::ifstream comm("/proc/" + std::to_string(*pid) + "/comm");
  std::string name;
  if (!std::getline(comm, name) || name.empty()) return std::nullopt;
  return name;
}

std::optional<std::int32_t> WindowImpl::owner_pid() const {
  auto conn = tarko_targets::x11util::connect();
  if (!conn) return std::nullopt;
  xcb_connection_t* c = conn->get();
  if (!exists(c, id_.value)) return std::nullopt;
  if (auto pid = pid_from_xres(c, id_.value)) return pid;
  const auto net_pid = property32(c, id_.value, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 1);
  if (net_pid.empty()) return std::nullopt;
  return static_cast<std::int32_t>(net_pid.front());
}

std::optional<std::int32_t> WindowImpl::level() const {
  auto conn = tarko_targets::x11util::connect();
  if (!conn) return std::nullopt;
  xcb_connection_t* c = conn->get();
  if (!exists(c, id_.value)) return std::nullopt;
  const auto types = property32(c, id_.value, atom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32);
  if (has_atom(types, atom(c, "_NET_WM_WINDOW_TYPE_DOCK"))) return 20;
  const auto state = property32(c, id_.value, atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32);
  if (has_atom(state, atom(c, "_NET_WM_STATE_ABOVE"))) return 3;
  if (has_atom(state, atom(c, "_NET_WM_STATE_BELOW"))) return -20;
  return 0;
}

std::optional<LogicalBounds> WindowImpl::logical_bounds() const {
  auto conn = tarko_targets::x11util::connect();
  if (!conn) return std::nullopt;
  return bounds_on(conn->get(), id_.value);
}

std::optional<DisplayId> WindowImpl::display() const {
  const auto bounds = logical_bounds();
  if (!bounds) return std::nullopt;
  for (const auto& d : DisplayImpl::list()) {
    if (d.logical_bounds().intersects(*bounds)) return d.id();
  }
  return std::nullopt;
}

std::optional<PhysicalSize> WindowImpl::physical_size() const {
  const auto bounds = logical_bounds();
  if (!bounds) return std::nullopt;
  const auto display_id = display();
  if (!display_id) return std::nullopt;
  const auto d = DisplayImpl::from_id(*display_id);
  if (!d || !d->current_mode() || d->logical_bounds().width <= 0) return std::nullopt;
  const double scale = d->current_mode()->pixel_width / d->logical_bounds().width;
  return PhysicalSize{bounds->width * scale, bounds->height * scale};
}

std::optional<std::vector<std::uint8_t>> WindowImpl::app_icon() const {
  auto conn = tarko_targets::x11util::connect();
  if (!conn) return std::nullopt;
  xcb_connection_t* c = conn->get();
  const auto data = property32(c, id_.value, atom(c, "_NET_WM_ICON"), XCB_ATOM_CARDINAL);
  // Entries of width, height and width x height pixels: take the smallest of
  // at least 128 pixels, else the largest.
  const std::uint32_t* best = nullptr;
  std::uint32_t best_w = 0;
  std::uint32_t best_h = 0;
  for (std::size_t i = 0; i + 2 <= data.size();) {
    const std::uint32_t w = data[i];
    const std::uint32_t h = data[i + 1];
    const std::uint64_t n = static_cast<std::uint64_t>(w) * h;
    if (w == 0 || h == 0 || n > data.size() - i - 2) break;
    const std::uint32_t side = std::max(w, h);
    const std::uint32_t best_side = std::max(best_w, best_h);
    const bool better = best == nullptr || (best_side < 128 ? side > best_side : (side >= 128 && side < best_side));
    if (better) {
      best = &data[i + 2];
      best_w = w;
      best_h = h;
    }
    i += 2 + static_cast<std::size_t>(n);
  }
  if (best == nullptr) return std::nullopt;
  return encode_argb_png(best, best_w, best_h);
}

}  // namespace rix::tarko_targets::platform::x11
