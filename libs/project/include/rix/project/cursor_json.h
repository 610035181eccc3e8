#pragma once
// JSON form of cursor.json and of a cursor shape (a string in its text form).

#include <string_view>

#include "rix/json/json.h"
#include "rix/project/cursor.h"

namespace rix::json {

template <>
struct Describe<project::CursorMoveEvent> {
  using T = project::CursorMoveEvent;
  static constexpr std::string_view name = "CursorMoveEvent";
  static constexpr auto fields = std::tuple{
      field("active_modifiers", &T::active_modifiers),
      field("cursor_id", &T::cursor_id),
      field("time_ms", &T::time_ms),
      field("x", &T::x),
      field("y", &T::y),
  };
};
RIX_JSON_COMPILED_CODEC(project::CursorMoveEvent);

template <>
struct Describe<project::CursorClickEvent> {
  using T = project::CursorClickEvent;
  static constexpr std::string_view name = "CursorClickEvent";
  static constexpr auto fields = std::tuple{
      field("active_modifiers", &T::active_modifiers),
      field("cursor_num", &T::cursor_num),
      field("cursor_id", &T::cursor_id),
      field("time_ms", &T::time_ms),
      field("down", &T::down),
  };
};
RIX_JSON_COMPILED_CODEC(project::CursorClickEvent);

template <>
struct Describe<project::CursorEvents> {
  using T = project::CursorEvents;
  static constexpr std::string_view name = "CursorEvents";
  static constexpr auto fields = std::tuple{field("clicks", &T::clicks), field("moves", &T::moves)};
};
RIX_JSON_COMPILED_CODEC(project::CursorEvents);

template <>
struct Codec<project::CursorShape> {
  static Read<project::CursorShape> read(Source& s) {
    if (RIX_TRY(s.peek()) != Kind::String) return std::unexpected(s.invalid_type("a string"));
    auto shape = project::CursorShape::parse(RIX_TRY(s.string()));
    if (!shape) return read_error(shape.error().display());
    return *shape;
  }
  static void write(Writer& w, const project::CursorShape& v) { w.string(v.to_string()); }
};

}  // namespace rix::json
