#pragma once
// What the recorder and the renderer know about system cursor shapes: which
// shape a cursor image is, how each shape is drawn (an SVG document and its
// hotspot), and which shape of another family stands for it. The shape types
// themselves belong to the project model (rix/project/cursor.h).
//
// The design recognises cursors of its first platform by the SHA-256 digest of
// their images; X cursor images never match those digests, so on X11 a cursor
// is recognised by the name its theme gave it (XFixes cursor name), where it
// has one.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "rix/project/cursor.h"

namespace rix::cursor_info {

using project::CursorShape;
using project::CursorShapeMacOS;
using project::CursorShapeWindows;

// The built-in drawing of a shape: one SVG document (its canvas equals its
// view box) and the hotspot as fractions of the canvas width and height.
struct ResolvedCursor {
  std::string_view svg;
  double hotspot_x = 0;
  double hotspot_y = 0;
};

// The cursor families a recorded cursor can be drawn in.
enum class CursorFamilyTarget : std::uint8_t { MacOSClassic, MacOSTahoe, Windows };

// A lower-case hex SHA-256 digest of a system cursor image: text of any other
// length, or one not in the built-in list (compared byte for byte), gives
// none.
std::optional<CursorShapeMacOS> macos_shape_from_hash(std::string_view digest);
// The same for raw pixels: only a 64 x 64 RGBA image of exactly 16384 bytes is
// looked up.
std::optional<CursorShapeMacOS> macos_shape_from_rgba(std::uint32_t width, std::uint32_t height,
                                                      std::span<const std::uint8_t> pixels);
// The shape of an X cursor from the name its theme gave it ("left_ptr",
// "xterm", "pointer", "ew-resize"...); none for an empty or unknown name and
// for shapes without a counterpart (diagonal resizes, the busy cursors).
std::optional<CursorShapeMacOS> macos_shape_from_x_cursor_name(std::string_view name);

// The built-in drawing of a shape; none for the shapes that have no drawing.
std::optional<ResolvedCursor> resolve(const CursorShape& shape);
// The shape that stands for `shape` in the target family; the target's arrow
// when that shape has no drawing.
CursorShape in_family(const CursorShape& shape, CursorFamilyTarget target);

}  // namespace rix::cursor_info
