#pragma once
// Reading and writing described records: the object form (keys in any order,
// unknown keys skipped, repeats and missing keys reported) and the array form
// (values in key order).

#include <array>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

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

namespace detail {

template <typename F>
using field_codec_t = std::conditional_t<std::is_same_v<typename F::Codec, Auto>, Codec<typename F::Member>, typename F::Codec>;

template <typename T>
constexpr auto& fields_of() {
  return Describe<T>::fields;
}

template <typename T>
constexpr std::size_t field_count() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(Describe<T>::fields)>>;
}

template <typename T, typename Fn, std::size_t... I>
constexpr void for_each_field_impl(Fn&& fn, std::index_sequence<I...>) {
  (fn(std::get<I>(fields_of<T>()), std::integral_constant<std::size_t, I>{}), ...);
}

// Calls fn(field, index) for every field in order.
template <typename T, typename Fn>
constexpr void for_each_field(Fn&& fn) {
  for_each_field_impl<T>(std::forward<Fn>(fn), std::make_index_sequence<field_count<T>()>{});
}

template <typename T>
constexpr bool has_flatten() {
  bool any = false;
  for_each_field<T>([&](const auto& f, auto) { any = any || f.flatten; });
  return any;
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

template <typename T>
constexpr auto field_names() {
  std::array<FieldNames, field_count<T>()> out{};
  for_each_field<T>([&](const auto& f, auto i) {
    out[i.value].flat = f.flatten;
    out[i.value].names[0] = f.key;
    for (std::size_t k = 0; k < f.aliases.size(); ++k) out[i.value].names[k + 1] = f.aliases[k];
  });
  return out;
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
template <typename T>
int find_field(std::string_view key, std::size_t hint = 0) {
  static_assert(names_distinct<T>(), "two fields of a record share a name");
  static constexpr auto fields = field_names<T>();
  constexpr std::size_t n = fields.size();
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t at = hint + k < n ? hint + k : hint + k - n;
    if (fields[at].matches(key)) return static_cast<int>(at);
  }
  return -1;
}

template <typename T>
std::string_view field_key(int index) {
  std::string_view key;
  for_each_field<T>([&](const auto& f, auto i) {
    if (static_cast<int>(i.value) == index) key = f.key;
  });
  return key;
}

template <typename F>
Read<void> read_field(Source& s, const F& f, typename F::Class& out) {
  out.*(f.member) = RIX_TRY((read_value<typename F::Member, field_codec_t<F>>(s)));
  return {};
}

template <typename T, std::size_t I>
Read<void> read_field_number(Source& s, T& out) {
  return read_field(s, std::get<I>(fields_of<T>()), out);
}

template <typename T, std::size_t... I>
constexpr auto field_readers(std::index_sequence<I...>) {
  return std::array<Read<void> (*)(Source&, T&), sizeof...(I)>{&read_field_number<T, I>...};
}

template <typename T>
Read<void> read_field_at(Source& s, int index, T& out) {
  static constexpr auto readers = field_readers<T>(std::make_index_sequence<field_count<T>()>{});
  return readers[static_cast<std::size_t>(index)](s, out);
}

template <typename T>
T default_record() {
  if constexpr (requires { Describe<T>::default_record(); }) {
    return Describe<T>::default_record();
  } else {
    return T{};
  }
}

// A key that was not given: its default, none, or the missing-field error.
template <typename F>
Read<void> fill_missing(const F& f, typename F::Class& out) {
  switch (f.presence) {
    case Presence::Required: return read_error(missing_field(f.key));
    case Presence::Optional: out.*(f.member) = typename F::Member{}; break;
    case Presence::Default:
      if (f.fallback != nullptr) out.*(f.member) = f.fallback();
      break;
  }
  return {};
}

template <typename T>
Read<T> read_record_map(Source& s) {
  constexpr std::size_t n = field_count<T>();
  T out = default_record<T>();
  std::array<bool, n> seen{};
  std::vector<std::pair<std::string, Content>> rest;  // for a flattened member
  std::size_t hint = 0;
  RIX_TRY(s.begin_object());
  while (auto key = RIX_TRY(s.next_key())) {
    const int idx = find_field<T>(*key, hint);
    if (idx < 0) {
      if constexpr (has_flatten<T>()) {
        std::string name(*key);  // the view ends with the next read
        rest.emplace_back(std::move(name), RIX_TRY(s.capture()));
      } else {
        RIX_TRY(s.skip());
      }
      continue;
    }
    hint = static_cast<std::size_t>(idx) + 1 < n ? static_cast<std::size_t>(idx) + 1 : 0;
    if (seen[static_cast<std::size_t>(idx)]) {
      auto err = duplicate_field(field_key<T>(idx));
      (void)s.end_object();
      return read_error(std::move(err));
    }
    seen[static_cast<std::size_t>(idx)] = true;
    RIX_TRY(read_field_at(s, idx, out));
  }
  RIX_TRY(s.end_object());
  Read<void> status;
  for_each_field<T>([&](const auto& f, auto i) {
    if (!status || seen[i.value]) return;
    if (f.flatten) {
      const Content keys = Content::make_map(std::move(rest));
      ContentSource flat(keys);
      status = read_field(flat, f, out);
    } else {
      status = fill_missing(f, out);
    }
  });
  if (!status) return std::unexpected(std::move(status).error());
  return out;
}

template <typename T>
Read<T> read_record_seq(Source& s, const RecordName& what) {
  T out = default_record<T>();
  RIX_TRY(s.begin_array());
  bool more = true;
  Read<void> status;
  for_each_field<T>([&](const auto& f, auto i) {
    if (!status) return;
    if (more) {
      auto next = s.next_element();
      if (!next) {
        status = std::unexpected(std::move(next).error());
        return;
      }
      more = *next;
    }
    if (more) {
      status = read_field(s, f, out);
    } else if (f.presence == Presence::Default) {
      status = fill_missing(f, out);
    } else {
      status = read_error(invalid_length(i.value, with_elements(what.text(), field_count<T>())));
      (void)s.end_array();
    }
  });
  if (!status) return std::unexpected(std::move(status).error());
  RIX_TRY(s.end_array());
  return out;
}

}  // namespace detail

// Reads a described record; `what` names it in errors (by default "struct"
// and its own name).
template <RecordType T>
Read<T> read_record(Source& s, const RecordName& what = RecordName{"struct", {}, Describe<T>::name}) {
  const Kind kind = RIX_TRY(s.peek());
  if (kind == Kind::Object) return detail::read_record_map<T>(s);
  if constexpr (!detail::has_flatten<T>()) {
    if (kind == Kind::Array) return detail::read_record_seq<T>(s, what);
  }
  return std::unexpected(s.invalid_type(what.text()));
}

template <typename T>
void write_fields(Writer& w, const T& v);

// Writes the keys of a value whose keys stand in the enclosing object.
template <typename M>
void write_flat(Writer& w, const M& v);

template <RecordType T>
void write_fields(Writer& w, const T& v) {
  detail::for_each_field<T>([&](const auto& f, auto index) {
    const auto& m = v.*(f.member);
    if (f.write == WriteMode::Never) return;
    // Decided at compile time, so that only records and choices are ever
    // instantiated as flattened members.
    if constexpr (std::get<decltype(index)::value>(detail::fields_of<T>()).flatten) {
      write_flat(w, m);
    } else {
      if constexpr (is_optional_v<std::remove_cvref_t<decltype(m)>>) {
        if (f.write == WriteMode::SkipIfAbsent && !m.has_value()) return;
      }
      if (f.write == WriteMode::SkipIfEmpty && is_empty_value(m)) return;
      if constexpr (is_plain_text(std::get<decltype(index)::value>(detail::fields_of<T>()).key)) {
        w.plain_key(f.key);
      } else {
        w.key(f.key);
      }
      detail::field_codec_t<std::remove_cvref_t<decltype(f)>>::write(w, m);
    }
  });
}

template <RecordType T>
struct Codec<T> {
  static Read<T> read(Source& s) { return read_record<T>(s); }
  static void write(Writer& w, const T& v) {
    w.begin_object();
    write_fields(w, v);
    w.end_object();
  }
};

}  // namespace rix::json
