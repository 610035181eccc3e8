// Display list from the X server's RandR monitors (RandR 1.5 and later).

#include <algorithm>
#include <cstdlib>
#include <memory>

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include "rix/tarko_targets/display.h"
#include "rix/tarko_targets/x11.h"

namespace rix::tarko_targets::platform::x11 {
namespace {

using tarko_targets::x11util::reply;

// Refresh rate of a mode in Hz; 0 when the mode states no timing (Xvfb's
// modes have a zero dot clock and zero totals).
double refresh_rate(const xcb_randr_mode_info_t& mode) {
  double vtotal = mode.vtotal;
  if ((mode.mode_flags & XCB_RANDR_MODE_FLAG_DOUBLE_SCAN) != 0) vtotal *= 2;
  if ((mode.mode_flags & XCB_RANDR_MODE_FLAG_INTERLACE) != 0) vtotal /= 2;
  const double dots = static_cast<double>(mode.htotal) * vtotal;
  if (mode.dot_clock == 0 || dots <= 0) return 0;
  return static_cast<double>(mode.dot_clock) / dots;
}

std::optional<std::string> atom_name(xcb_connection_t* c, xcb_atom_t atom) {
  auto r = reply(xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr));
  if (!r) return std::nullopt;
  const int len = xcb_get_atom_name_name_length(r.get());
  if (len <= 0) return std::nullopt;
  return std::string(xcb_get_atom_name_name(r.get()), static_cast<std::size_t>(len));
}

// The mode of a monitor: its own pixel size (X11 has no logical scaling, and a
// monitor may show only part of a CRTC) with the refresh rate of the mode of
// its first output that has an active CRTC; none without such an output.
std::optional<DisplayMode> monitor_mode(xcb_connection_t* c, const xcb_randr_monitor_info_t* monitor,
                                        const xcb_randr_get_screen_resources_current_reply_t* resources) {
  if (resources == nullptr) return std::nullopt;
  const xcb_randr_output_t* outputs = xcb_randr_monitor_info_outputs(monitor);
  const int n_outputs = xcb_randr_monitor_info_outputs_length(monitor);
  const xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_current_modes(resources);
  const int n_modes = xcb_randr_get_screen_resources_current_modes_length(resources);
  for (int i = 0; i < n_outputs; ++i) {
    auto output = reply(xcb_randr_get_output_info_reply(
        c, xcb_randr_get_output_info(c, outputs[i], resources->config_timestamp), nullptr));
    if (!output || output->crtc == XCB_NONE) continue;
    auto crtc = reply(xcb_randr_get_crtc_info_reply(
        c, xcb_randr_get_crtc_info(c, output->crtc, resources->config_timestamp), nullptr));
    if (!crtc || crtc->mode == XCB_NONE) continue;
    for (int m = 0; m < n_modes; ++m) {
      if (modes[m].id == crtc->mode) {
        return DisplayMode{monitor->width, monitor->height, refresh_rate(modes[m])};
      }
    }
  }
  return std::nullopt;
}

bool has_monitors(xcb_connection_t* c) {
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_randr_id);
  if (ext == nullptr || ext->present == 0) return false;
  auto version = reply(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 6), nullptr));
  return version && (version->major_version > 1 || version->minor_version >= 5);
}

}  // namespace

std::vector<DisplayImpl> DisplayImpl::list() { return list(std::nullopt); }

std::vector<DisplayImpl> DisplayImpl::list(const std::optional<std::string>& x_display) {
  auto conn = x11util::connect(x_display);
  if (!conn) return {};
  xcb_connection_t* c = conn->get();
  if (!has_monitors(c)) return {};

  std::vector<DisplayImpl> primary;
  std::vector<DisplayImpl> others;
  for (auto screens = xcb_setup_roots_iterator(xcb_get_setup(c)); screens.rem > 0; xcb_screen_next(&screens)) {
    const xcb_window_t root = screens.data->root;
    auto resources = reply(
        xcb_randr_get_screen_resources_current_reply(c, xcb_randr_get_screen_resources_current(c, root), nullptr));
    // Active monitors only: one without outputs shows on nothing.
    auto monitors = reply(xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), nullptr));
    if (!monitors) continue;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem > 0;
         xcb_randr_monitor_info_next(&it)) {
      const xcb_randr_monitor_info_t* m = it.data;
      DisplayImpl display(DisplayId{m->name}, atom_name(c, m->name), monitor_mode(c, m, resources.get()),
                          LogicalBounds{static_cast<double>(m->x), static_cast<double>(m->y),
                                        static_cast<double>(m->width), static_cast<double>(m->height)});
      (m->primary != 0 ? primary : others).push_back(std::move(display));
    }
  }
  primary.insert(primary.end(), std::make_move_iterator(others.begin()), std::make_move_iterator(others.end()));
  return primary;
}

std::optional<DisplayImpl> DisplayImpl::from_id(DisplayId id) {
  for (auto& d : list()) {
    if (d.id() == id) return std::move(d);
  }
  return std::nullopt;
}

std::optional<DisplayImpl> DisplayImpl::get_containing_cursor() {
  auto conn = x11util::connect();
  if (!conn) return std::nullopt;
  xcb_connection_t* c = conn->get();
  auto pointer = reply(xcb_query_pointer_reply(c, xcb_query_pointer(c, x11util::first_screen(c)->root), nullptr));
  if (!pointer) return std::nullopt;
  for (auto& d : list()) {
    if (d.logical_bounds().contains(pointer->root_x, pointer->root_y)) return std::move(d);
  }
  return std::nullopt;
}

}  // namespace rix::tarko_targets::platform::x11
