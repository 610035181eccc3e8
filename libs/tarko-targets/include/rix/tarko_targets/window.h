#pragma once
// The windows a recording or a screenshot can capture. On X11 the list is the
// window manager's stacking list (_NET_CLIENT_LIST_STACKING) when one runs,
// else the viewable children of the root window; both front to back. Every
// query reads the server afresh and answers none for a window that is gone.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rix/base/error.h"
#include "rix/tarko_targets/display.h"

namespace rix::tarko_targets {

// The X window id of a top-level window. Its text form is the number in
// decimal.
struct WindowId {
  std::uint32_t value = 0;

  std::string to_string() const;
  friend auto operator<=>(const WindowId&, const WindowId&) = default;
};

// A size in pixels.
struct PhysicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

namespace platform::x11 {

struct WindowIdImpl {
  // The display-id rules, failing with "Invalid window ID".
  static Result<WindowId> from_str(std::string_view text);
};

class WindowImpl {
 public:
  explicit WindowImpl(WindowId id) : id_(id) {}

  // On-screen windows, front to back; empty when no server can be reached.
  static std::vector<WindowId> list();
  // The window when its id is in the current list.
  static std::optional<WindowImpl> from_id(WindowId id);
  // Windows whose bounds hold the pointer (half-open test), front to back.
  static std::vector<WindowId> list_containing_cursor();

  WindowId id() const { return id_; }
  // _NET_WM_NAME, else WM_NAME.
  std::optional<std::string> name() const;
  // The class part of WM_CLASS (the application's name), else the owner
  // process's command name.
  std::optional<std::string> owner_name() const;
  // The owning client's process id from the X-Resource extension, else
  // _NET_WM_PID.
  std::optional<std::int32_t> owner_pid() const;
  // The stacking layer: 0 for normal windows, 3 for windows kept above, 20
  // for docks, -20 for windows kept below.
  std::optional<std::int32_t> level() const;
  // The window's rectangle in root coordinates.
  std::optional<LogicalBounds> logical_bounds() const;
  // The first display, in list order, whose bounds meet the window's.
  std::optional<DisplayId> display() const;
  // Logical size times the pixels per unit of its display (1 on X11).
  std::optional<PhysicalSize> physical_size() const;
  // The window's _NET_WM_ICON closest to 128 pixels, as PNG bytes.
  std::optional<std::vector<std::uint8_t>> app_icon() const;

 private:
  WindowId id_;
};

}  // namespace platform::x11

using WindowIdImpl = platform::x11::WindowIdImpl;
using WindowImpl = platform::x11::WindowImpl;

// Parses an unsigned 32-bit id: one optional "+", then ASCII digits only.
std::optional<std::uint32_t> parse_id(std::string_view text);

}  // namespace rix::tarko_targets
