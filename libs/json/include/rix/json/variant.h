#pragma once
// Enumerations and choices: unit enumerations (a name, or {"Name": null}),
// externally tagged ({"Name": payload}), internally tagged (a tag key among
// the variant's own keys) and untagged choices (alternatives tried in order).

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "rix/json/record.h"

namespace rix::json {

namespace detail {

template <typename T>
constexpr bool is_unit_v = std::is_empty_v<T> && !RecordType<T>;

template <typename D>
std::size_t name_count() {
  return std::size(D::names);
}

// The index of a variant name, or the unknown-variant error.
template <typename D>
Read<std::size_t> variant_index(std::string_view name) {
  for (std::size_t i = 0; i < std::size(D::names); ++i) {
    if (D::names[i] == name) return i;
  }
  if constexpr (requires { D::aliases; }) {
    for (const auto& [alias, index] : D::aliases) {
      if (alias == name) return index;
    }
    // The accepted names: each variant's name followed by its older names.
    std::vector<std::string_view> accepted;
    for (std::size_t i = 0; i < std::size(D::names); ++i) {
      accepted.push_back(D::names[i]);
      for (const auto& [alias, index] : D::aliases) {
        if (index == i) accepted.push_back(alias);
      }
    }
    return read_error(unknown_variant(name, accepted.data(), accepted.size()));
  } else {
    return read_error(unknown_variant(name, std::data(D::names), std::size(D::names)));
  }
}

template <typename V, std::size_t... I>
Read<V> make_alternative(std::size_t index, auto&& read_alt, std::index_sequence<I...>) {
  Read<V> out = read_error("no alternative");
  ((I == index ? (void)(out = read_alt.template operator()<I>()) : void()), ...);
  return out;
}

template <typename V, typename Fn>
Read<V> with_alternative(std::size_t index, Fn&& fn) {
  return make_alternative<V>(index, fn, std::make_index_sequence<std::variant_size_v<V>>{});
}

// A record payload is named by its own type name: "struct variant ZoomMode::Manual".
template <typename Alt>
Read<Alt> read_payload(Source& s, std::string_view enum_name) {
  if constexpr (RecordType<Alt>) {
    return read_named_record<Alt>(s, RecordName{"struct variant", enum_name, Describe<Alt>::name});
  } else {
    return read_value<Alt>(s);
  }
}

}  // namespace detail

// The reader and writer of a described enumeration.
template <EnumType E>
struct EnumCodec {
  using D = Describe<E>;
  static Read<E> read(Source& s) {
    const Kind kind = RIX_TRY(s.peek());
    if (kind == Kind::String) {
      const std::string name = RIX_TRY(s.string());
      return static_cast<E>(RIX_TRY(detail::variant_index<D>(name)));
    }
    if (kind == Kind::Object) {
      RIX_TRY(s.begin_object());
      auto name = RIX_TRY(s.next_key());
      if (!name) return read_errorf("invalid type: map, expected enum {}", D::name);
      const std::size_t index = RIX_TRY(detail::variant_index<D>(*name));
      if (RIX_TRY(s.peek()) != Kind::Null) return std::unexpected(s.invalid_type("unit"));
      RIX_TRY(s.null());
      RIX_TRY(s.end_single_entry());
      return static_cast<E>(index);
    }
    return std::unexpected(s.not_an_enum());
  }
  static void write(Writer& w, E v) { w.string(D::names[static_cast<std::size_t>(v)]); }
};

// The reader and writer of a described choice.
template <VariantType V>
struct ChoiceCodec {
  using D = Describe<V>;

  static Read<V> read(Source& s) {
    if constexpr (D::tagging == Tagging::Untagged) {
      return read_untagged(s);
    } else if constexpr (D::tagging == Tagging::Internal) {
      return read_internal(s);
    } else {
      return read_external(s);
    }
  }

  static void write(Writer& w, const V& v) {
    std::visit(
        [&](const auto& alt) {
          using Alt = std::remove_cvref_t<decltype(alt)>;
          const std::string_view name = variant_name(v);
          if constexpr (D::tagging == Tagging::Untagged) {
            if constexpr (detail::is_unit_v<Alt>) {
              w.null();
            } else {
              write_value(w, alt);
            }
          } else if constexpr (D::tagging == Tagging::Internal) {
            w.begin_object();
            w.key(D::tag);
            w.string(name);
            if constexpr (RecordType<Alt>) detail::write_record_keys(w, alt);
            w.end_object();
          } else if constexpr (detail::is_unit_v<Alt>) {
            w.string(name);
          } else {
            w.begin_object();
            w.key(name);
            write_value(w, alt);
            w.end_object();
          }
        },
        v);
  }

  // The keys of the active alternative, inside an object being written.
  static void write_fields(Writer& w, const V& v) {
    std::visit(
        [&](const auto& alt) {
          using Alt = std::remove_cvref_t<decltype(alt)>;
          if constexpr (D::tagging == Tagging::Internal) {
            w.key(D::tag);
            w.string(variant_name(v));
          } else if constexpr (D::tagging == Tagging::External) {
            if constexpr (!detail::is_unit_v<Alt>) {
              w.key(variant_name(v));
              write_value(w, alt);
            }
            return;
          }
          if constexpr (!detail::is_unit_v<Alt>) write_flat(w, alt);
        },
        v);
  }

 private:
  static constexpr bool index_tag() {
    if constexpr (requires { D::index_tag; }) {
      return D::index_tag;
    } else {
      return false;
    }
  }

  static std::string_view variant_name(const V& v) {
    if constexpr (requires { D::names; }) {
      return D::names[v.index()];
    } else {
      return {};
    }
  }

  static Read<V> read_untagged(Source& s) {
    const Content content = RIX_TRY(s.capture());
    Read<V> out = read_errorf("data did not match any variant of untagged enum {}", D::name);
    bool found = false;
    auto attempt = [&]<std::size_t I>() {
      using Alt = std::variant_alternative_t<I, V>;
      if (found) return;
      ContentSource cs(content);
      if constexpr (detail::is_unit_v<Alt>) {
        auto kind = cs.peek();
        if (kind && *kind == Kind::Null) {
          out = V(std::in_place_index<I>);
          found = true;
        }
      } else if (auto r = read_value<Alt>(cs)) {
        out = V(std::in_place_index<I>, std::move(*r));
        found = true;
      }
    };
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (attempt.template operator()<I>(), ...);
    }(std::make_index_sequence<std::variant_size_v<V>>{});
    return out;
  }

  static Read<V> read_alternative(Source& s, std::size_t index) {
    return detail::with_alternative<V>(index, [&]<std::size_t I>() -> Read<V> {
      using Alt = std::variant_alternative_t<I, V>;
      if constexpr (detail::is_unit_v<Alt>) {
        return V(std::in_place_index<I>);
      } else {
        return V(std::in_place_index<I>, RIX_TRY(detail::read_payload<Alt>(s, D::name)));
      }
    });
  }

  static bool is_unit_alternative(std::size_t index) {
    bool unit = false;
    (void)detail::with_alternative<V>(index, [&]<std::size_t I>() -> Read<V> {
      unit = detail::is_unit_v<std::variant_alternative_t<I, V>>;
      return read_error("");
    });
    return unit;
  }

  // The tag: a variant name, or its index where the description allows one
  // (`index_tag`).
  static Read<std::size_t> tag_index(const Content& tag) {
    if (tag.kind == Content::Kind::String) return detail::variant_index<D>(tag.string);
    const std::size_t n = std::size(D::names);
    if (tag.kind == Content::Kind::Unsigned && index_tag()) {
      if (tag.u < n) return static_cast<std::size_t>(tag.u);
      return read_errorf("invalid value: integer `{}`, expected variant index 0 <= i < {}", tag.u, n);
    }
    return read_errorf("invalid type: {}, expected variant identifier", describe_unexpected(tag));
  }

  static Read<V> read_internal(Source& s) {
    const Content content = RIX_TRY(s.capture());
    const std::string expected = fmt::format("internally tagged enum {}", D::name);
    const Content* tag = nullptr;
    Content rest;
    if (content.kind == Content::Kind::Map) {
      rest.kind = Content::Kind::Map;
      for (const auto& entry : content.map) {
        if (entry.first == D::tag) {
          if (tag != nullptr) return read_error(duplicate_field(D::tag));
          tag = &entry.second;
        } else {
          rest.map.push_back(entry);
        }
      }
      if (tag == nullptr) return read_error(missing_field(D::tag));
    } else if (content.kind == Content::Kind::Seq) {
      // The tag stands first; an empty array has none.
      if (content.seq.empty()) return read_error(missing_field(D::tag));
      tag = &content.seq.front();
      rest = Content::make_seq({content.seq.begin() + 1, content.seq.end()});
    } else {
      return read_errorf("invalid type: {}, expected {}", describe_unexpected(content), expected);
    }
    const std::size_t index = RIX_TRY(tag_index(*tag));
    ContentSource cs(rest);
    // A unit variant takes no values after the tag in the array form (the
    // keys beside the tag in the object form are skipped).
    if (rest.kind == Content::Kind::Seq && !rest.seq.empty() && is_unit_alternative(index)) {
      RIX_TRY(cs.begin_array());
      RIX_TRY(cs.end_array());
    }
    return read_alternative(cs, index);
  }

  static Read<V> read_external(Source& s) {
    const Kind kind = RIX_TRY(s.peek());
    if (kind == Kind::String) {
      const std::string name = RIX_TRY(s.string());
      const std::size_t index = RIX_TRY(detail::variant_index<D>(name));
      // A name alone where the variant has content: the kind of variant it
      // needed, without naming it.
      std::string_view expected;
      detail::with_alternative<V>(index, [&]<std::size_t I>() -> Read<V> {
        using Alt = std::variant_alternative_t<I, V>;
        if constexpr (!detail::is_unit_v<Alt>) expected = RecordType<Alt> ? "struct variant" : "newtype variant";
        return read_error("");
      });
      if (!expected.empty()) return read_errorf("invalid type: unit variant, expected {}", expected);
      return read_alternative(s, index);
    }
    if (kind != Kind::Object) return std::unexpected(s.not_an_enum());
    RIX_TRY(s.begin_object());
    auto name = RIX_TRY(s.next_key());
    if (!name) return read_errorf("invalid type: map, expected enum {}", D::name);
    const std::size_t index = RIX_TRY(detail::variant_index<D>(*name));
    Read<V> out = detail::with_alternative<V>(index, [&]<std::size_t I>() -> Read<V> {
      using Alt = std::variant_alternative_t<I, V>;
      if constexpr (detail::is_unit_v<Alt>) {
        if (RIX_TRY(s.peek()) != Kind::Null) return std::unexpected(s.invalid_type("unit"));
        RIX_TRY(s.null());
        return V(std::in_place_index<I>);
      } else {
        return V(std::in_place_index<I>, RIX_TRY(detail::read_payload<Alt>(s, D::name)));
      }
    });
    if (!out) return out;
    RIX_TRY(s.end_single_entry());
    return out;
  }
};

// The generic codec of a described type: record, enumeration or choice.
template <typename T>
struct DescribedCodec;
template <RecordType T>
struct DescribedCodec<T> : RecordCodec<T> {};
template <EnumType T>
struct DescribedCodec<T> : EnumCodec<T> {};
template <VariantType T>
struct DescribedCodec<T> : ChoiceCodec<T> {};

// A described type is read and written by its generic codec, unless its
// codec is declared compiled (compiled.h) or written by hand.
template <Described T>
struct Codec<T> : DescribedCodec<T> {};

template <typename M>
void write_flat(Writer& w, const M& v) {
  if constexpr (is_shared_ptr_v<M>) {
    if (v) write_flat(w, *v);
  } else if constexpr (VariantType<M>) {
    Codec<M>::write_fields(w, v);
  } else if constexpr (RecordType<M>) {
    detail::write_record_keys(w, v);
  } else {
    static_assert(RecordType<M> || VariantType<M>, "only records and choices can be flattened");
  }
}

}  // namespace rix::json
