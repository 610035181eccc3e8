#pragma once
// Codecs compiled once. A described type whose codec is declared compiled
// (RIX_JSON_COMPILED_CODEC after its description, in the header that
// describes it) is read and written by functions that one source file of its
// library defines (RIX_JSON_DEFINE_CODEC, see compiled_definitions.h); every
// other file, and every program that reads the type, calls them instead of
// building the reader again.

#include "rix/json/record.h"
#include "rix/json/variant.h"

namespace rix::json {

// Declared here, defined once through `Impl` (the described type's own
// codec unless given).
template <typename T, typename Impl = DescribedCodec<T>>
struct CompiledCodec {
  static Read<T> read(Source& s);
  static void write(Writer& w, const T& v);
  // A record as a choice's payload, named so in errors.
  static Read<T> read_named(Source& s, const RecordName& what)
    requires RecordType<T>;
  // The keys of a record or a choice inside an object being written (a
  // template: built only where a type is flattened or tagged inside).
  template <typename U = T>
    requires(RecordType<U> || VariantType<U>)
  static void write_fields(Writer& w, const U& v) {
    Impl::write_fields(w, v);
  }
};

}  // namespace rix::json

// In namespace rix::json, after the type's description and before its first
// use: the type's codec is compiled once, through Impl when given.
#define RIX_JSON_COMPILED_CODEC(...)                         \
  template <>                                                \
  struct Codec<__VA_ARGS__> : CompiledCodec<__VA_ARGS__> {}; \
  extern template struct CompiledCodec<__VA_ARGS__>
#define RIX_JSON_COMPILED_CODEC_VIA(T, Impl)   \
  template <>                                  \
  struct Codec<T> : CompiledCodec<T, Impl> {}; \
  extern template struct CompiledCodec<T, Impl>
