#include "rix/json/json.h"

namespace rix::json {

bool valid_utf8(std::string_view text, std::size_t* bad) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto fail_at = [&](std::size_t at) {
    if (bad != nullptr) *bad = at;
    return false;
  };
  while (i < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return fail_at(i);
    }
    if (i + len > n) return fail_at(i);
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return fail_at(i);
      cp = (cp << 6) | (cc & 0x3F);
    }
    const bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return fail_at(i);
    i += len;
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
