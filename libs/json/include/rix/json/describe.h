#pragma once
// Field descriptions: how a record, an enumeration or a choice of records is
// spelled in the project files. A type is described once, beside it, by
// specialising rix::json::Describe; the generic reader and writer (codec.h)
// follow the description. For example:
//
//   template <> struct rix::json::Describe<VideoMeta> {
//     static constexpr std::string_view name = "VideoMeta";
//     static constexpr auto fields = std::tuple{
//         field("path", &VideoMeta::path),                       // required
//         field("fps", &VideoMeta::fps).or_default(),            // missing: the record default
//         field("start_time", &VideoMeta::start_time).or_default().skip_if_absent(),
//     };
//   };
//
// A record's default is a value-initialised record (its member initialisers)
// unless Describe gives `static T default_record()`. A unit enumeration gives
// `names` (one per enumerator, in order) and may give `aliases`, pairs of an
// older name and the index it reads as (never written; the unknown-variant
// error lists each name followed by its older names). A std::variant gives `tagging` and,
// when tagged, `names` (one per alternative) and for internal tagging `tag`;
// `index_tag = true` lets the tag also be the alternative's index.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>

namespace rix::json {

template <typename T>
struct Describe;

// What a key that is not in the object becomes.
enum class Presence : unsigned char {
  Required,  // "missing field `{}`"; also needed in the array form
  Optional,  // none; still needed in the array form ("invalid length")
  Default,   // the default (of the record, or the field's own); may be left out of the array form
};

// Whether the writer writes the key.
enum class WriteMode : unsigned char { Always, SkipIfAbsent, SkipIfEmpty, Never };

enum class Tagging : unsigned char {
  External,  // "Name" for a unit variant, {"Name": payload} otherwise
  Internal,  // {"<tag>": "Name", ...the variant's own keys}
  Untagged,  // the alternatives are tried in order
};

// Use the member type's own reader and writer.
struct Auto {};

template <typename T>
inline constexpr bool is_optional_v = false;
template <typename T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

template <typename T>
inline constexpr bool is_variant_v = false;
template <typename... Ts>
inline constexpr bool is_variant_v<std::variant<Ts...>> = true;

template <typename T>
inline constexpr bool is_shared_ptr_v = false;
template <typename T>
inline constexpr bool is_shared_ptr_v<std::shared_ptr<T>> = true;

template <typename C, typename M, typename Via = Auto>
struct Field {
  using Class = C;
  using Member = M;
  using Codec = Via;

  std::string_view key;
  M C::*member;
  Presence presence = is_optional_v<M> ? Presence::Optional : Presence::Required;
  WriteMode write = WriteMode::Always;
  std::array<std::string_view, 3> aliases{};
  bool flatten = false;
  M (*fallback)() = nullptr;
  // Whether or_else gave a fallback. Tested instead of the pointer: under
  // AddressSanitizer g++ 12 does not take a function's address compared with
  // null as a constant expression.
  bool has_fallback = false;

  // A missing key keeps the record default; the key may end the array form early.
  constexpr Field or_default() const {
    return with([](Field& f) { f.presence = Presence::Default; });
  }
  // A missing key takes fn().
  constexpr Field or_else(M (*fn)()) const {
    return with([fn](Field& f) {
      f.presence = Presence::Default;
      f.fallback = fn;
      f.has_fallback = true;
    });
  }
  constexpr Field required() const {
    return with([](Field& f) { f.presence = Presence::Required; });
  }
  // Another name read into the same field (a repeat of either is a duplicate).
  constexpr Field alias(std::string_view name) const {
    return with([name](Field& f) {
      for (auto& a : f.aliases) {
        if (a.empty()) {
          a = name;
          return;
        }
      }
    });
  }
  constexpr Field skip_if_absent() const {
    return with([](Field& f) { f.write = WriteMode::SkipIfAbsent; });
  }
  constexpr Field skip_if_empty() const {
    return with([](Field& f) { f.write = WriteMode::SkipIfEmpty; });
  }
  constexpr Field never_write() const {
    return with([](Field& f) { f.write = WriteMode::Never; });
  }
  // The member's keys stand in this record's object: the keys this record does
  // not know are read ahead and read as the member when the object ends.
  constexpr Field flattened() const {
    return with([](Field& f) {
      f.flatten = true;
      f.key = {};
    });
  }
  // Read and write the member through another codec (static read/write).
  template <typename V>
  constexpr Field<C, M, V> as() const {
    return Field<C, M, V>{key, member, presence, write, aliases, flatten, fallback, has_fallback};
  }

 private:
  template <typename Fn>
  constexpr Field with(Fn fn) const {
    Field f = *this;
    fn(f);
    return f;
  }
};

template <typename C, typename M>
constexpr Field<C, M> field(std::string_view key, M C::*member) {
  return Field<C, M>{key, member};
}
// The member whose keys stand in the record's own object.
template <typename C, typename M>
constexpr Field<C, M> flatten(M C::*member) {
  return Field<C, M>{{}, member}.flattened();
}

template <typename T>
concept Described = requires { Describe<T>::name; };
template <typename T>
concept RecordType = Described<T> && requires { Describe<T>::fields; };
template <typename T>
concept EnumType = std::is_enum_v<T> && Described<T>;
template <typename T>
concept VariantType = is_variant_v<T> && Described<T>;

}  // namespace rix::json
