// The tokenizer: reads one JSON document from memory, value by value, as the
// typed readers ask for them. Every error names the line and the column
// (counted in bytes) where reading stopped.

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

#include "rix/base/utf8.h"
#include "rix/base/error.h"
#include "rix/json/source.h"

namespace rix::json {
namespace {

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// The bytes that end a run of plain text in a string: the closing quote, a
// backslash and the control characters.
constexpr std::array<bool, 256> kEndsRun = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}();

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether a float literal that does not fit a double is too large (else it is
// too small and reads as zero): the power of ten of its first significant digit.
bool literal_overflows(std::string_view lit) {
  if (!lit.empty() && lit.front() == '-') lit.remove_prefix(1);
  const auto epos = lit.find_first_of("eE");
  long long exp = 0;
  if (epos != std::string_view::npos) {
    auto e = lit.substr(epos + 1);
    const bool neg = !e.empty() && e.front() == '-';
    if (!e.empty() && (e.front() == '-' || e.front() == '+')) e.remove_prefix(1);
    for (char c : e) {
      exp = std::min<long long>(exp * 10 + (c - '0'), 1'000'000'000LL);
    }
    if (neg) exp = -exp;
  }
  const auto mant = lit.substr(0, epos);
  const auto dot = mant.find('.');
  const auto ip = mant.substr(0, dot);
  const auto first_nz = ip.find_first_not_of('0');
  if (first_nz != std::string_view::npos) return static_cast<long long>(ip.size() - first_nz - 1) + exp > 0;
  if (dot == std::string_view::npos) return false;
  const auto fp = mant.substr(dot + 1);
  const auto fz = fp.find_first_not_of('0');
  if (fz == std::string_view::npos) return false;
  return -static_cast<long long>(fz + 1) + exp > 0;
}

}  // namespace

ReadError TextSource::error_here(std::string msg) const {
  ReadError e{std::move(msg)};
  place(e);
  return e;
}

ReadError TextSource::error_peek(std::string msg) const {
  return error_at(text_, std::min(i_ + 1, text_.size()), std::move(msg));
}

void TextSource::place(ReadError& err) const {
  if (err.positioned()) return;
  const ReadError at = error_at(text_, i_, {});
  err.line = at.line;
  err.column = at.column;
}

void TextSource::skip_ws() {
  const std::size_t n = text_.size();
  while (i_ < n) {
    const char c = text_[i_];
    if (c == ' ') {
      // Indentation comes in runs of spaces: eight at a time.
      static constexpr std::uint64_t kSpaces = 0x2020202020202020ULL;
      for (std::uint64_t word = 0; i_ + 8 <= n; i_ += 8) {
        std::memcpy(&word, text_.data() + i_, 8);
        if (word != kSpaces) break;
      }
      while (i_ < n && text_[i_] == ' ') ++i_;
      continue;
    }
    if (c != '\t' && c != '\n' && c != '\r') break;
    ++i_;
  }
}

Read<void> TextSource::colon() {
  colon_pending_ = false;
  skip_ws();
  const int c = peek_byte();
  if (c < 0) return std::unexpected(error_peek("EOF while parsing an object"));
  if (c != ':') return std::unexpected(error_peek("expected `:`"));
  ++i_;
  return {};
}

Read<Kind> TextSource::peek() {
  if (colon_pending_) RIX_TRY(colon());
  skip_ws();
  const int c = peek_byte();
  switch (c) {
    case -1: return std::unexpected(error_peek("EOF while parsing a value"));
    case 'n': return Kind::Null;
    case 't':
    case 'f': return Kind::Bool;
    case '"': return Kind::String;
    case '[': return Kind::Array;
    case '{': return Kind::Object;
    default:
      if (c == '-' || is_digit(c)) return Kind::Number;
      return std::unexpected(error_peek("expected value"));
  }
}

Read<void> TextSource::ident(std::string_view rest) {
  for (char want : rest) {
    if (i_ >= text_.size()) return std::unexpected(error_here("EOF while parsing a value"));
    if (text_[i_++] != want) return std::unexpected(error_here("expected ident"));
  }
  return {};
}

Read<void> TextSource::null() {
  skip_ws();
  ++i_;
  return ident("ull");
}

Read<bool> TextSource::boolean() {
  skip_ws();
  const bool v = text_[i_++] == 't';
  RIX_TRY(ident(v ? "rue" : "alse"));
  return v;
}

Read<Number> TextSource::number() {
  skip_ws();
  const std::size_t start = i_;
  const bool neg = peek_byte() == '-';
  if (neg) ++i_;
  int c = peek_byte();
  if (c < 0) return std::unexpected(error_here("EOF while parsing a value"));
  if (c == '0') {
    ++i_;
    if (is_digit(peek_byte())) return std::unexpected(error_peek("invalid number"));
  } else if (is_digit(c)) {
    while (is_digit(peek_byte())) ++i_;
  } else {
    ++i_;
    return std::unexpected(error_here("invalid number"));
  }
  bool is_float = false;
  if (peek_byte() == '.') {
    ++i_;
    is_float = true;
    if (peek_byte() < 0) return std::unexpected(error_here("EOF while parsing a value"));
    if (!is_digit(peek_byte())) return std::unexpected(error_peek("invalid number"));
    while (is_digit(peek_byte())) ++i_;
  }
  if (peek_byte() == 'e' || peek_byte() == 'E') {
    ++i_;
    is_float = true;
    if (peek_byte() == '+' || peek_byte() == '-') ++i_;
    if (peek_byte() < 0) return std::unexpected(error_here("EOF while parsing a value"));
    if (!is_digit(peek_byte())) return std::unexpected(error_peek("invalid number"));
    while (is_digit(peek_byte())) ++i_;
  }
  const std::string_view lit = text_.substr(start, i_ - start);
  Number n;
  if (!is_float) {
    std::uint64_t sig = 0;
    const auto digits = lit.substr(neg ? 1 : 0);
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), sig);
    if (r.ec == std::errc{}) {
      if (!neg) {
        n.type = Number::Type::Unsigned;
        n.u = sig;
        return n;
      }
      const auto negated = static_cast<std::int64_t>(0 - sig);
      if (negated < 0) {
        n.type = Number::Type::Signed;
        n.i = negated;
      } else {
        n.type = Number::Type::Float;  // "-0" and magnitudes beyond i64
        n.f = -static_cast<double>(sig);
      }
      return n;
    }
  }
  n.type = Number::Type::Float;
  auto r = std::from_chars(lit.data(), lit.data() + lit.size(), n.f);
  if (r.ec == std::errc::result_out_of_range) {
    if (literal_overflows(lit)) return std::unexpected(error_here("number out of range"));
    n.f = neg ? -0.0 : 0.0;
  } else if (std::isinf(n.f)) {
    return std::unexpected(error_here("number out of range"));
  }
  return n;
}

Read<std::string> TextSource::string() {
  skip_ws();
  ++i_;
  std::string scratch;
  const std::string_view text = RIX_TRY(parse_string(scratch));
  if (!scratch.empty() && text.data() == scratch.data()) return scratch;
  return std::string(text);
}

Read<std::string_view> TextSource::parse_string(std::string& scratch) {
  auto hex4 = [&]() -> Read<std::uint32_t> {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      if (i_ >= text_.size()) return std::unexpected(error_here("EOF while parsing a string"));
      const int h = hex_value(text_[i_++]);
      if (h < 0) return std::unexpected(error_here("invalid escape"));
      v = v * 16 + static_cast<std::uint32_t>(h);
    }
    return v;
  };
  const std::size_t start = i_;
  bool escaped = false;
  while (true) {
    std::size_t run = i_;
    while (run < text_.size() && !kEndsRun[static_cast<unsigned char>(text_[run])]) ++run;
    if (escaped) scratch.append(text_.substr(i_, run - i_));
    i_ = run;
    if (i_ >= text_.size()) return std::unexpected(error_here("EOF while parsing a string"));
    const auto c = static_cast<unsigned char>(text_[i_++]);
    if (c == '"') {
      if (!escaped) return text_.substr(start, i_ - 1 - start);
      return std::string_view(scratch);
    }
    if (c < 0x20) {
      return std::unexpected(error_here("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    if (!escaped) {
      // The first escape: the text so far moves to the scratch buffer.
      escaped = true;
      scratch.assign(text_.substr(start, i_ - 1 - start));
    }
    if (i_ >= text_.size()) return std::unexpected(error_here("EOF while parsing a string"));
    switch (text_[i_++]) {
      case '"': scratch += '"'; break;
      case '\\': scratch += '\\'; break;
      case '/': scratch += '/'; break;
      case 'b': scratch += '\b'; break;
      case 'f': scratch += '\f'; break;
      case 'n': scratch += '\n'; break;
      case 'r': scratch += '\r'; break;
      case 't': scratch += '\t'; break;
      case 'u': {
        std::uint32_t cp = RIX_TRY(hex4());
        if (cp >= 0xDC00 && cp <= 0xDFFF) return std::unexpected(error_here("invalid unicode code point"));
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (i_ + 1 >= text_.size() || text_[i_] != '\\' || text_[i_ + 1] != 'u') {
            return std::unexpected(error_here("unexpected end of hex escape"));
          }
          i_ += 2;
          const std::uint32_t lo = RIX_TRY(hex4());
          if (lo < 0xDC00 || lo > 0xDFFF) return std::unexpected(error_here("lone leading surrogate in hex escape"));
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        rix::utf8::append(scratch, cp);
        break;
      }
      default: return std::unexpected(error_here("invalid escape"));
    }
  }
}

Read<void> TextSource::enter() {
  if (--remaining_depth_ == 0) return std::unexpected(error_peek("recursion limit exceeded"));
  ++i_;
  first_.push_back(true);
  return {};
}

Read<void> TextSource::leave() {
  ++i_;
  first_.pop_back();
  ++remaining_depth_;
  return {};
}

Read<void> TextSource::begin_array() {
  skip_ws();
  return enter();
}

Read<bool> TextSource::next_element() {
  skip_ws();
  const int c = peek_byte();
  if (c < 0) return std::unexpected(error_peek("EOF while parsing a list"));
  if (c == ']') return false;
  if (first_.back()) {
    first_.back() = false;
    return true;
  }
  if (c != ',') return std::unexpected(error_peek("expected `,` or `]`"));
  ++i_;
  skip_ws();
  if (peek_byte() == ']') return std::unexpected(error_peek("trailing comma"));
  if (peek_byte() < 0) return std::unexpected(error_peek("EOF while parsing a value"));
  return true;
}

Read<void> TextSource::end_array() {
  skip_ws();
  const int c = peek_byte();
  if (c == ']') return leave();
  if (c < 0) return std::unexpected(error_peek("EOF while parsing a list"));
  if (c == ',') {
    ++i_;
    skip_ws();
    if (peek_byte() == ']') return std::unexpected(error_peek("trailing comma"));
  }
  return std::unexpected(error_peek("trailing characters"));
}

Read<void> TextSource::begin_object() {
  skip_ws();
  return enter();
}

Read<std::optional<std::string_view>> TextSource::next_key() {
  skip_ws();
  int c = peek_byte();
  if (c < 0) return std::unexpected(error_peek("EOF while parsing an object"));
  if (c == '}') return std::optional<std::string_view>{};
  if (first_.back()) {
    first_.back() = false;
    if (c != '"') return std::unexpected(error_peek("key must be a string"));
  } else {
    if (c != ',') return std::unexpected(error_peek("expected `,` or `}`"));
    ++i_;
    skip_ws();
    c = peek_byte();
    if (c == '}') return std::unexpected(error_peek("trailing comma"));
    if (c < 0) return std::unexpected(error_peek("EOF while parsing a value"));
    if (c != '"') return std::unexpected(error_peek("key must be a string"));
  }
  ++i_;
  const std::string_view key = RIX_TRY(parse_string(key_scratch_));
  if (listener_ != nullptr) listener_->key_read(first_.size(), key);
  colon_pending_ = true;  // taken with the value, so errors about the key stop after it
  return std::optional<std::string_view>(key);
}

Read<void> TextSource::end_object() {
  skip_ws();
  const int c = peek_byte();
  if (c == '}') return leave();
  if (c < 0) return std::unexpected(error_peek("EOF while parsing an object"));
  if (c == ',') return std::unexpected(error_peek("trailing comma"));
  return std::unexpected(error_peek("trailing characters"));
}

Read<void> TextSource::end_single_entry() {
  skip_ws();
  const int c = peek_byte();
  if (c == '}') return leave();
  if (c < 0) return std::unexpected(error_peek("EOF while parsing an object"));
  return std::unexpected(error_here("expected value"));
}

Read<void> TextSource::skip() {
  switch (RIX_TRY(peek())) {
    case Kind::Null: return null();
    case Kind::Bool: RIX_TRY(boolean()); return {};
    case Kind::Number: RIX_TRY(number()); return {};
    case Kind::String: {
      skip_ws();
      ++i_;
      std::string scratch;
      RIX_TRY(parse_string(scratch));
      return {};
    }
    case Kind::Array:
      RIX_TRY(begin_array());
      while (RIX_TRY(next_element())) RIX_TRY(skip());
      return end_array();
    case Kind::Object:
      RIX_TRY(begin_object());
      while (RIX_TRY(next_key())) RIX_TRY(skip());
      return end_object();
  }
  return {};
}

Read<Content> TextSource::capture() { return capture_value(); }

Read<Content> TextSource::capture_value() {
  Content c;
  switch (RIX_TRY(peek())) {
    case Kind::Null: RIX_TRY(null()); break;
    case Kind::Bool:
      c.kind = Content::Kind::Bool;
      c.boolean = RIX_TRY(boolean());
      break;
    case Kind::Number: {
      const Number n = RIX_TRY(number());
      c.kind = n.type == Number::Type::Unsigned ? Content::Kind::Unsigned
               : n.type == Number::Type::Signed ? Content::Kind::Signed
                                                : Content::Kind::Float;
      c.u = n.u;
      c.i = n.i;
      c.f = n.f;
      break;
    }
    case Kind::String:
      c.kind = Content::Kind::String;
      c.string = RIX_TRY(string());
      break;
    case Kind::Array:
      c.kind = Content::Kind::Seq;
      RIX_TRY(begin_array());
      while (RIX_TRY(next_element())) c.seq.push_back(RIX_TRY(capture_value()));
      RIX_TRY(end_array());
      break;
    case Kind::Object:
      c.kind = Content::Kind::Map;
      RIX_TRY(begin_object());
      while (auto key = RIX_TRY(next_key())) {
        std::string name(*key);  // the view ends with the next read
        c.map.emplace_back(std::move(name), RIX_TRY(capture_value()));
      }
      RIX_TRY(end_object());
      break;
  }
  return c;
}

ReadError TextSource::invalid_type(std::string_view expected) {
  auto kind = peek();
  if (!kind) return kind.error();
  std::string unexpected;
  switch (*kind) {
    case Kind::Null: {
      if (auto r = null(); !r) return r.error();
      unexpected = "null";
      break;
    }
    case Kind::Bool: {
      auto r = boolean();
      if (!r) return r.error();
      unexpected = *r ? "boolean `true`" : "boolean `false`";
      break;
    }
    case Kind::Number: {
      auto r = number();
      if (!r) return r.error();
      unexpected = describe_unexpected(*r);
      break;
    }
    case Kind::String: {
      auto r = string();
      if (!r) return r.error();
      unexpected = describe_unexpected_string(*r);
      break;
    }
    case Kind::Array: unexpected = "sequence"; break;
    case Kind::Object: unexpected = "map"; break;
  }
  return error_here(fmt::format("invalid type: {}, expected {}", unexpected, expected));
}

ReadError TextSource::not_an_enum() {
  auto kind = peek();
  if (!kind) return kind.error();
  return error_peek("expected value");
}

Read<void> TextSource::finish() {
  skip_ws();
  if (i_ < text_.size()) return std::unexpected(error_peek("trailing characters"));
  return {};
}

}  // namespace rix::json
