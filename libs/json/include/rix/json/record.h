#pragma once
// Reading and writing described records: the object form (keys in any order,
// unknown keys skipped, repeats and missing keys reported) and the array form
// (values in key order). One loop (record.cpp) reads and writes every record:
// it follows a table of the record's keys whose entries point at small
// per-field functions, so a record adds only those to a program.

#include <array>
#include <cstddef>
#include <string>
#include <tuple>
#include <utility>

#include "rix/json/codec.h"

namespace rix::json {

// How errors name a record: "struct Crop", "struct variant ZoomMode::Manual".
// Put into words only when an error needs them.
struct RecordName {
  std::string_view kind = "struct";
  std::string_view scope;  // the enumeration of a variant's payload
  std::string_view name;

  std::string text() const {
    return scope.empty() ? fmt::format("{} {}", kind, name) : fmt::format("{} {}::{}", kind, scope, name);
  }
};

// Writes the keys of a value whose keys stand in the enclosing object.
template <typename M>
void write_flat(Writer& w, const M& v);

namespace detail {

template <typename F>
using field_codec_t =
    std::conditional_t<std::is_same_v<typename F::Codec, Auto>, Codec<typename F::Member>, typename F::Codec>;

template <typename T>
constexpr auto& fields_of() {
  return Describe<T>::fields;
}

template <typename T>
constexpr std::size_t field_count() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(Describe<T>::fields)>>;
}

// The names a field is read by: its key and its aliases (an empty alias is
// unused). A flattened member is named by none.
struct FieldNames {
  std::array<std::string_view, 4> names{};
  bool flat = false;

  constexpr bool matches(std::string_view key) const {
    if (flat) return false;
    if (names[0] == key) return true;
    for (std::size_t a = 1; a < names.size(); ++a) {
      if (!names[a].empty() && names[a] == key) return true;
    }
    return false;
  }
};

template <typename T, std::size_t... I>
constexpr auto field_names_impl(std::index_sequence<I...>) {
  std::array<FieldNames, sizeof...(I)> out{};
  const auto name = [](const auto& f) {
    FieldNames n;
    n.flat = f.flatten;
    n.names[0] = f.key;
    for (std::size_t k = 0; k < f.aliases.size(); ++k) n.names[k + 1] = f.aliases[k];
    return n;
  };
  ((out[I] = name(std::get<I>(fields_of<T>()))), ...);
  return out;
}

template <typename T>
constexpr auto field_names() {
  return field_names_impl<T>(std::make_index_sequence<field_count<T>()>{});
}

// No name stands for two fields, so the field a key names does not depend on
// where the search for it starts.
template <typename T>
consteval bool names_distinct() {
  constexpr auto fields = field_names<T>();
  for (std::size_t a = 0; a < fields.size(); ++a) {
    if (fields[a].flat) continue;
    for (std::size_t k = 0; k < fields[a].names.size(); ++k) {
      const std::string_view name = fields[a].names[k];
      if (k > 0 && name.empty()) continue;
      for (std::size_t b = a + 1; b < fields.size(); ++b) {
        if (fields[b].matches(name)) return false;
      }
    }
  }
  return true;
}

// The index of the field a key names, or -1. The search starts at `hint`,
// the field after the last one read: keys mostly come in declaration order.
int find_field_name(const FieldNames* fields, std::size_t count, std::string_view key, std::size_t hint);

template <typename T>
int find_field(std::string_view key, std::size_t hint = 0) {
  static_assert(names_distinct<T>(), "two fields of a record share a name");
  static constexpr auto fields = field_names<T>();
  return find_field_name(fields.data(), fields.size(), key, hint);
}

// One field of a record as the shared loop sees it: its names and rules,
// and the work that depends on its type behind function pointers taking the
// record by address.
struct FieldEntry {
  std::string_view key;
  Presence presence = Presence::Required;
  WriteMode write = WriteMode::Always;
  bool flatten = false;
  bool plain_key = false;  // written without escaping (Writer::plain_key)
  // Reads the member.
  Read<void> (*read)(Source& s, void* record) = nullptr;
  // A key that was not given and is not an error: none for an optional
  // field, the field's own default where it has one; null keeps the record's.
  void (*fill)(void* record) = nullptr;
  // Whether the writer leaves the key out (an absent or empty value); null
  // for a key always written.
  bool (*skip)(const void* record) = nullptr;
  // Writes the member's value, or the keys of a flattened member.
  void (*write_value)(Writer& w, const void* record) = nullptr;
};

struct RecordTable {
  const FieldNames* names;
  const FieldEntry* fields;
  std::size_t count;
  bool has_flatten;
};

// The shared loop (record.cpp). `out` is the record, holding its default.
Read<void> read_record_into(Source& s, const RecordTable& table, void* out, const RecordName& what);
void write_record_fields(Writer& w, const RecordTable& table, const void* record);

template <typename T, std::size_t I>
constexpr const auto& field_at() {
  return std::get<I>(fields_of<T>());
}

template <typename T, std::size_t I>
using field_type_t = std::remove_cvref_t<decltype(field_at<T, I>())>;

template <typename T, std::size_t I>
Read<void> read_field(Source& s, void* record) {
  using F = field_type_t<T, I>;
  static_cast<T*>(record)->*(field_at<T, I>().member) = RIX_TRY((read_value<typename F::Member, field_codec_t<F>>(s)));
  return {};
}

template <typename T, std::size_t I>
void fill_field(void* record) {
  using M = typename field_type_t<T, I>::Member;
  constexpr auto& f = field_at<T, I>();
  if constexpr (f.presence == Presence::Optional) {
    static_cast<T*>(record)->*(f.member) = M{};
  } else if constexpr (f.has_fallback) {
    static_cast<T*>(record)->*(f.member) = f.fallback();
  }
}

template <typename T, std::size_t I>
bool skip_field(const void* record) {
  using M = typename field_type_t<T, I>::Member;
  constexpr auto& f = field_at<T, I>();
  const M& m = static_cast<const T*>(record)->*(f.member);
  if constexpr (f.write == WriteMode::SkipIfAbsent) {
    return !m.has_value();
  } else {
    return is_empty_value(m);
  }
}

template <typename T, std::size_t I>
void write_field(Writer& w, const void* record) {
  using F = field_type_t<T, I>;
  constexpr auto& f = field_at<T, I>();
  const auto& m = static_cast<const T*>(record)->*(f.member);
  // Decided at compile time, so that only records and choices are ever
  // instantiated as flattened members.
  if constexpr (f.flatten) {
    write_flat(w, m);
  } else {
    field_codec_t<F>::write(w, m);
  }
}

template <typename T, std::size_t I>
constexpr FieldEntry field_entry() {
  using M = typename field_type_t<T, I>::Member;
  constexpr auto& f = field_at<T, I>();
  FieldEntry e;
  e.key = f.key;
  e.presence = f.presence;
  e.write = f.write;
  e.flatten = f.flatten;
  e.plain_key = is_plain_text(f.key);
  e.read = &read_field<T, I>;
  if constexpr (f.presence == Presence::Optional || (f.presence == Presence::Default && f.has_fallback)) {
    e.fill = &fill_field<T, I>;
  }
  if constexpr (!f.flatten &&
                (f.write == WriteMode::SkipIfEmpty || (f.write == WriteMode::SkipIfAbsent && is_optional_v<M>))) {
    e.skip = &skip_field<T, I>;
  }
  if constexpr (f.write != WriteMode::Never) e.write_value = &write_field<T, I>;
  return e;
}

template <typename T, std::size_t... I>
constexpr std::array<FieldEntry, sizeof...(I)> field_entries(std::index_sequence<I...>) {
  return {field_entry<T, I>()...};
}

// Keeps the shared loop's note of the fields given to one machine word.
inline constexpr std::size_t kMaxFields = 64;

template <typename T>
struct RecordTableOf {
  static_assert(names_distinct<T>(), "two fields of a record share a name");
  static_assert(field_count<T>() <= kMaxFields, "a record has at most 64 fields");
  static constexpr auto names = field_names<T>();
  static constexpr auto fields = field_entries<T>(std::make_index_sequence<field_count<T>()>{});
  static constexpr bool has_flatten = [] {
    for (const auto& f : fields) {
      if (f.flatten) return true;
    }
    return false;
  }();
  static constexpr RecordTable table{names.data(), fields.data(), fields.size(), has_flatten};
};

template <typename T>
T default_record() {
  if constexpr (requires { Describe<T>::default_record(); }) {
    return Describe<T>::default_record();
  } else {
    return T{};
  }
}

}  // namespace detail

// Reads a described record; `what` names it in errors (by default "struct"
// and its own name).
template <RecordType T>
Read<T> read_record(Source& s, const RecordName& what = RecordName{"struct", {}, Describe<T>::name}) {
  T out = detail::default_record<T>();
  RIX_TRY(detail::read_record_into(s, detail::RecordTableOf<T>::table, &out, what));
  return out;
}

template <typename T>
void write_fields(Writer& w, const T& v);

template <RecordType T>
void write_fields(Writer& w, const T& v) {
  detail::write_record_fields(w, detail::RecordTableOf<T>::table, &v);
}

// The reader and writer of a described record.
template <RecordType T>
struct RecordCodec {
  static Read<T> read(Source& s) { return read_record<T>(s); }
  // The record as a choice's payload, named so in errors.
  static Read<T> read_named(Source& s, const RecordName& what) { return read_record<T>(s, what); }
  static void write(Writer& w, const T& v) {
    w.begin_object();
    write_fields(w, v);
    w.end_object();
  }
  // The record's keys, inside an object being written.
  static void write_fields(Writer& w, const T& v) { ::rix::json::write_fields(w, v); }
};

namespace detail {

// A record through its codec where the codec gives the named forms (a codec
// of its own may not).
template <typename T>
Read<T> read_named_record(Source& s, const RecordName& what) {
  if constexpr (requires { Codec<T>::read_named(s, what); }) {
    return Codec<T>::read_named(s, what);
  } else {
    return read_record<T>(s, what);
  }
}

template <typename T>
void write_record_keys(Writer& w, const T& v) {
  if constexpr (requires { Codec<T>::write_fields(w, v); }) {
    Codec<T>::write_fields(w, v);
  } else {
    ::rix::json::write_fields(w, v);
  }
}

}  // namespace detail

}  // namespace rix::json
