#pragma once
// The built-in drawings of the cursor shapes (drawings.cpp).

#include <optional>

#include "rix/cursor_info/shape.h"

namespace rix::cursor_info {

std::optional<ResolvedCursor> drawing_of(const CursorShape& shape);

}  // namespace rix::cursor_info
