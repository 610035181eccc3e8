#include "rix/project/unicode_text.h"

#include <cstdint>

#include "rix/base/utf8.h"

namespace rix::project {
namespace {

struct Char {
  char32_t value;
  std::size_t length;
};

Char decode_at(std::string_view text, std::size_t at) {
  std::uint32_t cp = 0;
  const std::size_t len = utf8::decode(text, at, cp);
  if (len == 0) return {U'\uFFFD', 1};
  return {static_cast<char32_t>(cp), len};
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Char c = decode_at(text, begin);
    if (!is_unicode_white_space(c.value)) break;
    begin += c.length;
  }
  std::size_t end = begin;
  for (std::size_t at = begin; at < text.size();) {
    const Char c = decode_at(text, at);
    at += c.length;
    if (!is_unicode_white_space(c.value)) end = at;
  }
  return text.substr(begin, end - begin);
}

char32_t first_char(std::string_view text) { return text.empty() ? U'\0' : decode_at(text, 0).value; }

std::vector<std::string_view> split_chars(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0; at < text.size();) {
    const Char c = decode_at(text, at);
    out.push_back(text.substr(at, c.length));
    at += c.length;
  }
  return out;
}

}  // namespace rix::project
