#pragma once
// The definitions behind compiled codecs (compiled.h). Included only by the
// source files that compile them, each naming its types with
// RIX_JSON_DEFINE_CODEC(T) (or RIX_JSON_DEFINE_CODEC_VIA(T, Impl)) in
// namespace rix::json.

#include "rix/json/compiled.h"

namespace rix::json {

template <typename T, typename Impl>
Read<T> CompiledCodec<T, Impl>::read(Source& s) {
  return Impl::read(s);
}

template <typename T, typename Impl>
void CompiledCodec<T, Impl>::write(Writer& w, const T& v) {
  Impl::write(w, v);
}

template <typename T, typename Impl>
Read<T> CompiledCodec<T, Impl>::read_named(Source& s, const RecordName& what)
  requires RecordType<T>
{
  return Impl::read_named(s, what);
}

}  // namespace rix::json

#define RIX_JSON_DEFINE_CODEC(...) template struct CompiledCodec<__VA_ARGS__>
#define RIX_JSON_DEFINE_CODEC_VIA(T, Impl) template struct CompiledCodec<T, Impl>
