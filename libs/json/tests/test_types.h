#pragma once
// Small described records shared by the reader and writer tests.

#include <array>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "rix/json/json.h"

namespace jt {

struct XY {
  double x = 0;
  double y = 0;
  bool operator==(const XY&) const = default;
};

struct KeyPress {
  std::string key;
  std::string key_code;
  double time_ms = 0;
  bool down = false;
};

enum class Glide { None, Left, Right };
enum class Pace { Slow, Mellow, Fast };  // "quick" and "regular" read as Mellow

struct Zoom {
  double start = 0;
  std::optional<std::string> name;  // optional: needed in the array form
  Glide glide = Glide::None;        // defaulted
  double speed = 0.5;               // defaulted
  std::uint32_t count = 0;
  std::optional<float> volume;
};

struct Manual {
  float x = 0;
  float y = 0;
};
struct Auto {};
using ZoomMode = std::variant<Auto, Manual>;

// Tagged inside the object by "kind"; the tag is always a name.
struct Circle {
  double r = 0;
};
struct Square {
  double side = 0;
};
using Shape = std::variant<Circle, Square>;

// Tagged inside the object by "phase"; the tag may also be the variant's index.
struct Pending {};
struct Finished {
  std::string note;
};
using Phase = std::variant<Pending, Finished>;

struct Holder {
  ZoomMode mode;
  std::array<std::uint16_t, 3> color{};
  std::vector<XY> points;
};

}  // namespace jt

template <>
struct rix::json::Describe<jt::XY> {
  static constexpr std::string_view name = "XY";
  static constexpr auto fields = std::tuple{field("x", &jt::XY::x), field("y", &jt::XY::y)};
};

template <>
struct rix::json::Describe<jt::KeyPress> {
  using T = jt::KeyPress;
  static constexpr std::string_view name = "KeyPressEvent";
  static constexpr auto fields = std::tuple{field("key", &T::key), field("keyCode", &T::key_code),
                                            field("timeMs", &T::time_ms), field("down", &T::down)};
};

template <>
struct rix::json::Describe<jt::Glide> {
  static constexpr std::string_view name = "GlideDirection";
  static constexpr std::array<std::string_view, 3> names = {"none", "left", "right"};
};

template <>
struct rix::json::Describe<jt::Pace> {
  static constexpr std::string_view name = "Pace";
  static constexpr std::array<std::string_view, 3> names = {"slow", "mellow", "fast"};
  static constexpr std::array<std::pair<std::string_view, std::size_t>, 2> aliases = {{{"quick", 1}, {"regular", 1}}};
};

template <>
struct rix::json::Describe<jt::Zoom> {
  using T = jt::Zoom;
  static constexpr std::string_view name = "ZoomSegment";
  static constexpr auto fields = std::tuple{
      field("start", &T::start),
      field("name", &T::name),
      field("glideDirection", &T::glide).or_default(),
      field("glideSpeed", &T::speed).or_default().alias("glide_speed"),
      field("count", &T::count).or_else(+[] { return std::uint32_t{7}; }),
      field("volume", &T::volume).or_default().skip_if_absent(),
  };
};

template <>
struct rix::json::Describe<jt::Manual> {
  static constexpr std::string_view name = "Manual";
  static constexpr auto fields = std::tuple{field("x", &jt::Manual::x), field("y", &jt::Manual::y)};
};

template <>
struct rix::json::Describe<jt::ZoomMode> {
  static constexpr std::string_view name = "ZoomMode";
  static constexpr Tagging tagging = Tagging::External;
  static constexpr std::array<std::string_view, 2> names = {"auto", "manual"};
};

template <>
struct rix::json::Describe<jt::Circle> {
  static constexpr std::string_view name = "Circle";
  static constexpr auto fields = std::tuple{field("r", &jt::Circle::r)};
};

template <>
struct rix::json::Describe<jt::Square> {
  static constexpr std::string_view name = "Square";
  static constexpr auto fields = std::tuple{field("side", &jt::Square::side)};
};

template <>
struct rix::json::Describe<jt::Shape> {
  static constexpr std::string_view name = "Shape";
  static constexpr Tagging tagging = Tagging::Internal;
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<std::string_view, 2> names = {"circle", "square"};
};

template <>
struct rix::json::Describe<jt::Finished> {
  static constexpr std::string_view name = "Finished";
  static constexpr auto fields = std::tuple{field("note", &jt::Finished::note)};
};

template <>
struct rix::json::Describe<jt::Phase> {
  static constexpr std::string_view name = "Phase";
  static constexpr Tagging tagging = Tagging::Internal;
  static constexpr std::string_view tag = "phase";
  static constexpr bool index_tag = true;
  static constexpr std::array<std::string_view, 2> names = {"Pending", "Finished"};
};

template <>
struct rix::json::Describe<jt::Holder> {
  using T = jt::Holder;
  static constexpr std::string_view name = "Holder";
  static constexpr auto fields = std::tuple{field("mode", &T::mode), field("color", &T::color),
                                            field("points", &T::points).or_default().skip_if_empty()};
};
