#include <cstring>

#include "rix/base/utf8.h"
#include "rix/json/json.h"

namespace rix::json {

bool valid_utf8(std::string_view text, std::size_t* bad) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // Runs of ASCII eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + i, 8);
      if ((word & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    if (i >= n) break;
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const int len = utf8::sequence_length(text, i);
    if (len < 0) {
      if (bad != nullptr) *bad = i;
      return false;
    }
    i += static_cast<std::size_t>(len);
  }
  return true;
}

ReadError error_at(std::string_view text, std::size_t consumed, std::string message) {
  ReadError e{std::move(message), 1, 0};
  std::size_t line_start = 0;
  for (std::size_t k = 0; k < consumed && k < text.size(); ++k) {
    if (text[k] == '\n') {
      ++e.line;
      line_start = k + 1;
    }
  }
  e.column = consumed - line_start;
  return e;
}

Read<std::filesystem::path> Codec<std::filesystem::path>::read(Source& s) {
  if (RIX_TRY(s.peek()) != Kind::String) return std::unexpected(s.invalid_type("path string"));
  return std::filesystem::path(RIX_TRY(s.string()));
}

void Codec<std::filesystem::path>::write(Writer& w, const std::filesystem::path& v) {
  const std::string& text = v.native();
  if (!valid_utf8(text)) {
    w.fail("path contains invalid UTF-8 characters");
    w.null();
    return;
  }
  w.string(text);
}

void Codec<Content>::write(Writer& w, const Content& c) {
  using K = Content::Kind;
  switch (c.kind) {
    case K::Null: w.null(); break;
    case K::Bool: w.boolean(c.boolean); break;
    case K::Unsigned: w.uint(c.u); break;
    case K::Signed: w.sint(c.i); break;
    case K::Float: w.f64(c.f); break;
    case K::String: w.string(c.string); break;
    case K::Seq:
      w.begin_array();
      for (const auto& e : c.seq) {
        w.element();
        write(w, e);
      }
      w.end_array();
      break;
    case K::Map:
      w.begin_object();
      for (const auto& [k, v] : c.map) {
        w.key(k);
        write(w, v);
      }
      w.end_object();
      break;
  }
}

}  // namespace rix::json
