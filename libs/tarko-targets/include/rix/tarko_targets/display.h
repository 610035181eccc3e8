#pragma once
// The displays a recording can capture. On X11 a display is a RandR monitor:
// a rectangle of the root window, usually backed by one output and its CRTC.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rix/base/error.h"

namespace rix::tarko_targets {

// The platform's identifier of a display. On X11 it is the atom that names
// the RandR monitor, stable for the X server's lifetime. Its text form is the
// number in decimal.
struct DisplayId {
  std::uint32_t value = 0;

  std::string to_string() const;
  friend auto operator<=>(const DisplayId&, const DisplayId&) = default;
};

// Pixel size and refresh rate (Hz, 0 when the mode states none) of the mode a
// display currently shows.
struct DisplayMode {
  std::uint32_t pixel_width = 0;
  std::uint32_t pixel_height = 0;
  double refresh_rate = 0;
};

// A display's rectangle in the global display space, in logical units (on
// X11 the same as pixels).
struct LogicalBounds {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  // Half-open: the right and bottom edges belong to the neighbour.
  bool contains(double px, double py) const { return px >= x && py >= y && px < x + width && py < y + height; }
  bool intersects(const LogicalBounds& o) const {
    return x < o.x + o.width && o.x < x + width && y < o.y + o.height && o.y < y + height;
  }
  friend bool operator==(const LogicalBounds&, const LogicalBounds&) = default;
};

namespace platform::x11 {

struct DisplayIdImpl {
  // Accepts an optional "+" and one or more ASCII digits, nothing else, up to
  // 4294967295; every other text fails with "Invalid display ID".
  static Result<DisplayId> from_str(std::string_view text);
};

// One display as the X server described it when the list was taken.
class DisplayImpl {
 public:
  DisplayImpl(DisplayId id, std::optional<std::string> name, std::optional<DisplayMode> mode, LogicalBounds bounds)
      : id_(id), name_(std::move(name)), mode_(mode), bounds_(bounds) {}

  // The connected displays of the X server named by $DISPLAY: the primary
  // monitor first, the others in the server's order. Empty when no X server
  // can be reached or it lacks RandR 1.5.
  static std::vector<DisplayImpl> list();
  // The same for an explicit X display name ("" or none reads $DISPLAY).
  static std::vector<DisplayImpl> list(const std::optional<std::string>& x_display);

  DisplayId id() const { return id_; }
  // The monitor's name (such as "DP-1"), or none when the server gives none.
  const std::optional<std::string>& name() const { return name_; }
  // The monitor's pixel size with the refresh rate of the CRTC showing it, or
  // none when no output of the monitor has an active CRTC.
  const std::optional<DisplayMode>& current_mode() const { return mode_; }
  const LogicalBounds& logical_bounds() const { return bounds_; }
  // Pixels per logical unit: X11 has no logical scaling.
  std::optional<double> scale() const { return 1.0; }

  // The display with this id when it is in the current list.
  static std::optional<DisplayImpl> from_id(DisplayId id);
  // The display whose bounds hold the pointer: x >= left, y >= top,
  // x < left + width, y < top + height; the first in list order wins.
  static std::optional<DisplayImpl> get_containing_cursor();

 private:
  DisplayId id_;
  std::optional<std::string> name_;
  std::optional<DisplayMode> mode_;
  LogicalBounds bounds_;
};

}  // namespace platform::x11

using DisplayIdImpl = platform::x11::DisplayIdImpl;
using DisplayImpl = platform::x11::DisplayImpl;

}  // namespace rix::tarko_targets
