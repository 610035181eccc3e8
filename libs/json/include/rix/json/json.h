#pragma once
// The one JSON definition of the project files: read a described type from a
// document (from_str) and write it in the indented form (to_string).

#include <string>
#include <string_view>

#include "rix/base/error.h"
#include "rix/json/codec.h"
#include "rix/json/compiled.h"
#include "rix/json/document_path.h"
#include "rix/json/record.h"
#include "rix/json/variant.h"

namespace rix::json {

// Whether the bytes are valid UTF-8; `bad` receives the offset of the first
// byte that is not.
bool valid_utf8(std::string_view text, std::size_t* bad = nullptr);

// Reads one whole document: a value of T followed only by whitespace. The
// error's message ends with " at line {} column {}". A listener is told every
// object key as it is read.
template <typename T>
Read<T> read_document(std::string_view text, KeyListener* listener = nullptr) {
  if (std::size_t bad = 0; !valid_utf8(text, &bad))
    return std::unexpected(error_at(text, bad + 1, "invalid unicode code point"));
  TextSource src(text, listener);
  auto out = read_value<T>(src);
  if (!out) return out;
  RIX_TRY(src.finish());
  return out;
}

template <typename T>
Result<T> from_str(std::string_view text) {
  auto out = read_document<T>(text);
  if (!out) return fail(out.error().display());
  return std::move(*out);
}

// The indented text of a value, or the writer's first error.
template <typename T>
Result<std::string> to_string(const T& value) {
  Writer w;
  write_value(w, value);
  if (!w.error().empty()) return fail(w.error());
  return w.take();
}

// The indented text of a value that is about to replace a file: it must read
// back as a T, or the file would be lost to its own reader. The writer's rules
// stay (a number that is not finite is written as null); text that does not
// read back fails with "<what> would not load again: <field>: <reader's
// error>", the field being the first number written as null, else where the
// reading stopped.
template <typename T>
Result<std::string> to_file_text(const T& value, std::string_view what) {
  Writer w;
  write_value(w, value);
  if (!w.error().empty()) return fail(w.error());
  std::string text = w.take();
  if (auto back = read_document<T>(text); !back) {
    const std::string field = w.first_null_number().empty() ? document_path(text, back.error()) : w.first_null_number();
    return failf("{} would not load again: {}: {}", what, field, back.error().display());
  }
  return text;
}

}  // namespace rix::json
