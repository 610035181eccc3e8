#pragma once
// What a recording or a screenshot captures: a display, a window, an area of
// a display, or nothing from the screen (the camera only); the four questions
// asked of it (cursor rectangle, pixel size, title, display), answered from
// the X server's current displays and windows; and the two sizing rules of a
// screen capture. JSON form: {"variant": "window"|"display"|"area"|
// "cameraOnly", ...fields}, ids as decimal strings.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "rix/json/json.h"
#include "rix/tarko_targets/display.h"
#include "rix/tarko_targets/display_id_json.h"
#include "rix/tarko_targets/window.h"

namespace rix::recording::sources::screen_capture {

struct LogicalPosition {
  double x = 0;
  double y = 0;
  friend bool operator==(const LogicalPosition&, const LogicalPosition&) = default;
};
struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};
// An area's rectangle in points, relative to its display's top-left corner.
struct AreaBounds {
  LogicalPosition position;
  LogicalSize size;
  tarko_targets::LogicalBounds flat() const { return {position.x, position.y, size.width, size.height}; }
  friend bool operator==(const AreaBounds&, const AreaBounds&) = default;
};

struct WindowTarget {
  tarko_targets::WindowId id;
  friend bool operator==(const WindowTarget&, const WindowTarget&) = default;
};
struct DisplayTarget {
  tarko_targets::DisplayId id;
  friend bool operator==(const DisplayTarget&, const DisplayTarget&) = default;
};
struct AreaTarget {
  tarko_targets::DisplayId screen;
  AreaBounds bounds;
  friend bool operator==(const AreaTarget&, const AreaTarget&) = default;
};
struct CameraOnlyTarget {
  friend bool operator==(const CameraOnlyTarget&, const CameraOnlyTarget&) = default;
};

using VazuzoZevtureTarget = std::variant<WindowTarget, DisplayTarget, AreaTarget, CameraOnlyTarget>;

// The rectangle cursor positions are recorded in, relative to the target's
// display: a display's whole size, a window's bounds less its display's
// origin, an area's stored bounds (its display is not checked).
std::optional<tarko_targets::LogicalBounds> cursor_crop(const VazuzoZevtureTarget& target);
std::optional<tarko_targets::PhysicalSize> physical_size(const VazuzoZevtureTarget& target);
// The display's or window's name; "Camera" for the camera only.
std::optional<std::string> title(const VazuzoZevtureTarget& target);
std::optional<tarko_targets::DisplayId> display(const VazuzoZevtureTarget& target);

// Fits a capture size into an optional maximum (logged when it had to),
// keeping both sides even and at least 2.
std::pair<double, double> constrain_capture_size(std::optional<std::pair<std::uint32_t, std::uint32_t>> max,
                                                 double width, double height);

}  // namespace rix::recording::sources::screen_capture

namespace rix::json {

template <>
struct Describe<recording::sources::screen_capture::LogicalPosition> {
  using T = recording::sources::screen_capture::LogicalPosition;
  static constexpr std::string_view name = "LogicalPosition";
  static constexpr auto fields = std::tuple{field("x", &T::x), field("y", &T::y)};
};
template <>
struct Describe<recording::sources::screen_capture::LogicalSize> {
  using T = recording::sources::screen_capture::LogicalSize;
  static constexpr std::string_view name = "LogicalSize";
  static constexpr auto fields = std::tuple{field("width", &T::width), field("height", &T::height)};
};
template <>
struct Describe<recording::sources::screen_capture::AreaBounds> {
  using T = recording::sources::screen_capture::AreaBounds;
  static constexpr std::string_view name = "LogicalBounds";
  static constexpr auto fields = std::tuple{field("position", &T::position), field("size", &T::size)};
};
template <>
struct Describe<recording::sources::screen_capture::WindowTarget> {
  using T = recording::sources::screen_capture::WindowTarget;
  static constexpr std::string_view name = "Window";
  static constexpr auto fields = std::tuple{field("id", &T::id)};
};
template <>
struct Describe<recording::sources::screen_capture::DisplayTarget> {
  using T = recording::sources::screen_capture::DisplayTarget;
  static constexpr std::string_view name = "Display";
  static constexpr auto fields = std::tuple{field("id", &T::id)};
};
template <>
struct Describe<recording::sources::screen_capture::AreaTarget> {
  using T = recording::sources::screen_capture::AreaTarget;
  static constexpr std::string_view name = "Area";
  static constexpr auto fields = std::tuple{field("screen", &T::screen), field("bounds", &T::bounds)};
};
template <>
struct Describe<recording::sources::screen_capture::VazuzoZevtureTarget> {
  static constexpr std::string_view name = "VazuzoZevtureTarget";
  static constexpr Tagging tagging = Tagging::Internal;
  static constexpr std::string_view tag = "variant";
  static constexpr std::array<std::string_view, 4> names = {"window", "display", "area", "cameraOnly"};
};

}  // namespace rix::json
