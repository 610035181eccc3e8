#pragma once
// The generic reader and writer: Codec<T> reads a T from a Source and writes it
// to a Writer. Scalars, options, lists, fixed arrays, maps and owning pointers
// are here; described records are in record.h, enumerations and choices in
// variant.h. Use json.h for the whole set.

#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "rix/base/error.h"
#include "rix/json/describe.h"
#include "rix/json/source.h"
#include "rix/json/writer.h"

namespace rix::json {

template <typename T>
struct Codec;

// Reads one value of T and gives an error without a position the current one.
template <typename T, typename C = Codec<T>>
Read<T> read_value(Source& s) {
  auto r = C::read(s);
  if (!r) s.place(r.error());
  return r;
}

template <typename T>
void write_value(Writer& w, const T& v) {
  Codec<T>::write(w, v);
}

template <>
struct Codec<bool> {
  static Read<bool> read(Source& s) {
    if (RIX_TRY(s.peek()) != Kind::Bool) return std::unexpected(s.invalid_type("a boolean"));
    return s.boolean();
  }
  static void write(Writer& w, bool v) { w.boolean(v); }
};

template <>
struct Codec<std::string> {
  static Read<std::string> read(Source& s) {
    if (RIX_TRY(s.peek()) != Kind::String) return std::unexpected(s.invalid_type("a string"));
    return s.string();
  }
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

// A path held as text; writing a path that is not UTF-8 fails the write.
template <>
struct Codec<std::filesystem::path> {
  static Read<std::filesystem::path> read(Source& s);
  static void write(Writer& w, const std::filesystem::path& v);
};

template <typename T>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}

template <std::integral T>
  requires(!std::same_as<T, bool>)
struct Codec<T> {
  static Read<T> read(Source& s) {
    constexpr auto name = integer_name<T>();
    if (RIX_TRY(s.peek()) != Kind::Number) return std::unexpected(s.invalid_type(name));
    const Number n = RIX_TRY(s.number());
    switch (n.type) {
      case Number::Type::Unsigned:
        if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(n.u);
        return read_errorf("invalid value: integer `{}`, expected {}", n.u, name);
      case Number::Type::Signed:
        if constexpr (std::is_signed_v<T>) {
          if (n.i >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) return static_cast<T>(n.i);
        }
        return read_errorf("invalid value: integer `{}`, expected {}", n.i, name);
      case Number::Type::Float: break;
    }
    return read_errorf("invalid type: {}, expected {}", describe_unexpected(n), name);
  }
  static void write(Writer& w, T v) {
    if constexpr (std::is_signed_v<T>) {
      w.sint(v);
    } else {
      w.uint(v);
    }
  }
};

template <std::floating_point T>
struct Codec<T> {
  static Read<T> read(Source& s) {
    if (RIX_TRY(s.peek()) != Kind::Number) return std::unexpected(s.invalid_type(sizeof(T) == 4 ? "f32" : "f64"));
    const Number n = RIX_TRY(s.number());
    switch (n.type) {
      case Number::Type::Unsigned: return static_cast<T>(n.u);
      case Number::Type::Signed: return static_cast<T>(n.i);
      case Number::Type::Float: {
        // A number too large for the type is refused like one too large for
        // a double: it would otherwise read as infinity and write as null.
        const T v = static_cast<T>(n.f);
        if (std::isinf(v)) return read_error("number out of range");
        return v;
      }
    }
    return T{};
  }
  static void write(Writer& w, T v) {
    if constexpr (sizeof(T) == 4) {
      w.f32(v);
    } else {
      w.f64(static_cast<double>(v));
    }
  }
};

// Optional through another codec: null and a missing key are none.
template <typename Via>
struct OptionalOf {
  using Inner = std::remove_cvref_t<decltype(*Via::read(std::declval<Source&>()))>;
  static Read<std::optional<Inner>> read(Source& s) {
    if (RIX_TRY(s.peek()) == Kind::Null) {
      RIX_TRY(s.null());
      return std::optional<Inner>{};
    }
    return std::optional<Inner>(RIX_TRY((read_value<Inner, Via>(s))));
  }
  static void write(Writer& w, const std::optional<Inner>& v) {
    if (v) {
      Via::write(w, *v);
    } else {
      w.null();
    }
  }
};

template <typename T>
struct Codec<std::optional<T>> : OptionalOf<Codec<T>> {};

template <typename T>
struct Codec<std::shared_ptr<T>> {
  static Read<std::shared_ptr<T>> read(Source& s) { return std::make_shared<T>(RIX_TRY(read_value<T>(s))); }
  static void write(Writer& w, const std::shared_ptr<T>& v) {
    if (v) {
      write_value(w, *v);
    } else {
      w.null();
    }
  }
};

template <typename T>
struct Codec<std::vector<T>> {
  static Read<std::vector<T>> read(Source& s) {
    if (RIX_TRY(s.peek()) != Kind::Array) return std::unexpected(s.invalid_type("a sequence"));
    std::vector<T> out;
    RIX_TRY(s.begin_array());
    while (RIX_TRY(s.next_element())) out.push_back(RIX_TRY(read_value<T>(s)));
    RIX_TRY(s.end_array());
    return out;
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& e : v) {
      w.element();
      write_value(w, e);
    }
    w.end_array();
  }
};

// A fixed-length array: "invalid length {}, expected an array of length N".
template <typename T, std::size_t N>
struct Codec<std::array<T, N>> {
  static Read<std::array<T, N>> read(Source& s) {
    const auto expected = [] { return fmt::format("an array of length {}", N); };
    if (RIX_TRY(s.peek()) != Kind::Array) return std::unexpected(s.invalid_type(expected()));
    std::array<T, N> out{};
    RIX_TRY(s.begin_array());
    for (std::size_t i = 0; i < N; ++i) {
      if (!RIX_TRY(s.next_element())) {
        (void)s.end_array();
        return read_error(invalid_length(i, expected()));
      }
      out[i] = RIX_TRY(read_value<T>(s));
    }
    RIX_TRY(s.end_array());
    return out;
  }
  static void write(Writer& w, const std::array<T, N>& v) {
    w.begin_array();
    for (const auto& e : v) {
      w.element();
      write_value(w, e);
    }
    w.end_array();
  }
};

// A map from text keys; a repeated key replaces the earlier value.
template <typename Map>
struct MapCodec {
  using V = typename Map::mapped_type;
  static Read<Map> read(Source& s) {
    if (RIX_TRY(s.peek()) != Kind::Object) return std::unexpected(s.invalid_type("a map"));
    Map out;
    RIX_TRY(s.begin_object());
    while (auto key = RIX_TRY(s.next_key())) {
      std::string name(*key);  // the view ends with the next read
      out.insert_or_assign(std::move(name), RIX_TRY(read_value<V>(s)));
    }
    RIX_TRY(s.end_object());
    return out;
  }
  static void write(Writer& w, const Map& m) {
    w.begin_object();
    for (const auto& [k, v] : m) {
      w.key(k);
      write_value(w, v);
    }
    w.end_object();
  }
};

template <typename V>
struct Codec<std::map<std::string, V>> : MapCodec<std::map<std::string, V>> {};
template <typename V>
struct Codec<std::unordered_map<std::string, V>> : MapCodec<std::unordered_map<std::string, V>> {};

// Any value kept as read.
template <>
struct Codec<Content> {
  static Read<Content> read(Source& s) { return s.capture(); }
  static void write(Writer& w, const Content& c);
};

// Whether a value counts as empty for WriteMode::SkipIfEmpty.
template <typename T>
bool is_empty_value(const T& v) {
  if constexpr (is_variant_v<T>) {
    return std::visit([](const auto& alt) { return is_empty_value(alt); }, v);
  } else if constexpr (is_optional_v<T>) {
    return !v.has_value() || is_empty_value(*v);
  } else if constexpr (requires { v.empty(); }) {
    return v.empty();
  } else {
    return false;
  }
}

}  // namespace rix::json
