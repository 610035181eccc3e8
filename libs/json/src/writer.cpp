#include "rix/json/writer.h"

#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "rix/base/utf8.h"

namespace rix::json {
namespace {

// Lays out a finite value from its shortest scientific digits ("d.ddde±x"):
// fixed notation for the powers of ten `lo`..`hi`, else "d.ddde+x" ("e+" only
// with `plus_sign`). Zero is "0.0". Appends to `out` without a temporary.
void layout(std::string& out, const char* sci, std::size_t n, int lo, int hi, bool plus_sign) {
  const char* p = sci;
  const char* end = sci + n;
  if (*p == '-') {
    out += '-';
    ++p;
  }
  // The digits without the point, and the exponent.
  char digits[32];
  int nd = 0;
  while (p < end && *p != 'e') {
    if (*p != '.') digits[nd++] = *p;
    ++p;
  }
  int e = 0;
  if (p < end) {
    ++p;  // 'e'
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    for (; p < end; ++p) e = e * 10 + (*p - '0');
    if (negative) e = -e;
  }
  if (nd == 1 && digits[0] == '0') {
    out += "0.0";
    return;
  }
  if (e >= lo && e <= hi) {
    if (e >= nd - 1) {
      out.append(digits, static_cast<std::size_t>(nd));
      out.append(static_cast<std::size_t>(e + 1 - nd), '0');
      out += ".0";
    } else if (e < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-e - 1), '0');
      out.append(digits, static_cast<std::size_t>(nd));
    } else {
      out.append(digits, static_cast<std::size_t>(e + 1));
      out += '.';
      out.append(digits + e + 1, static_cast<std::size_t>(nd - e - 1));
    }
    return;
  }
  out += digits[0];
  if (nd > 1) {
    out += '.';
    out.append(digits + 1, static_cast<std::size_t>(nd - 1));
  }
  out += 'e';
  if (e < 0) {
    out += '-';
  } else if (plus_sign) {
    out += '+';
  }
  char exp[8];
  const auto r = std::to_chars(exp, exp + sizeof exp, e < 0 ? -e : e);
  out.append(exp, r.ptr);
}

template <typename F>
void append_float(std::string& out, F v, int lo, int hi, bool plus_sign) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  layout(out, buf, static_cast<std::size_t>(r.ptr - buf), lo, hi, plus_sign);
}

// How the writer treats each byte inside a string: 0 copied as it is, 1 a
// byte that needs an escape, 2 the first byte of a multi-byte sequence.
constexpr std::array<unsigned char, 256> kByteClass = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = 1;
  t['"'] = 1;
  t['\\'] = 1;
  for (int c = 0x80; c < 0x100; ++c) t[static_cast<std::size_t>(c)] = 2;
  return t;
}();

}  // namespace

std::string format_f64(double v) {
  std::string out;
  append_float(out, v, -5, 15, true);
  return out;
}
std::string format_f32(float v) {
  std::string out;
  append_float(out, v, -6, 12, true);
  return out;
}
std::string format_f64_plain(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  std::string out;
  append_float(out, v, -5, 15, false);
  return out;
}

Writer::Writer(std::string_view indent) : indent_(indent), newline_("\n") { out_.reserve(128); }

void Writer::f64(double v) {
  if (!std::isfinite(v) && first_null_number_.empty()) first_null_number_ = where();
  append_float(out_, v, -5, 15, true);
}
void Writer::f32(float v) {
  if (!std::isfinite(v) && first_null_number_.empty()) first_null_number_ = where();
  append_float(out_, v, -6, 12, true);
}

void Writer::newline_and_indent() {
  const std::size_t width = 1 + path_.size() * indent_.size();
  while (newline_.size() < width) newline_ += indent_;
  out_.append(newline_.data(), width);
}

void Writer::open(char bracket, bool object) {
  out_ += bracket;
  path_.push_back(PathStep{object});
  has_entry_.push_back(false);
}

void Writer::close(char bracket) {
  const bool any = has_entry_.back();
  path_.pop_back();
  has_entry_.pop_back();
  if (any) newline_and_indent();
  out_ += bracket;
}

void Writer::begin_object() { open('{', true); }
void Writer::end_object() { close('}'); }
void Writer::begin_array() { open('[', false); }
void Writer::end_array() { close(']'); }

void Writer::key(std::string_view k) {
  if (has_entry_.back()) out_ += ',';
  has_entry_.back() = true;
  newline_and_indent();
  if (!quoted(k)) {
    fail(fmt::format("a key of {} is not valid UTF-8",
                     describe_path(std::span<const PathStep>(path_.data(), path_.size() - 1))));
  }
  path_.back().key = k;
  out_ += ": ";
}

void Writer::plain_key(std::string_view k) {
  if (has_entry_.back()) out_ += ',';
  has_entry_.back() = true;
  newline_and_indent();
  out_ += '"';
  out_.append(k);
  out_.append("\": ", 3);
  path_.back().key = k;
}

void Writer::element() {
  if (has_entry_.back()) {
    out_ += ',';
    ++path_.back().index;
  }
  has_entry_.back() = true;
  newline_and_indent();
}

void Writer::uint(std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::sint(std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::string(std::string_view s) {
  if (!quoted(s)) fail(fmt::format("text of {} is not valid UTF-8", where()));
}

bool Writer::quoted(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  bool valid = true;
  out_ += '"';
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    const unsigned char cls = kByteClass[c];
    if (cls == 0) {
      ++i;
      continue;
    }
    if (cls == 2) {
      const int n = utf8::sequence_length(s, i);
      if (n < 0) {
        valid = false;
        i += static_cast<std::size_t>(-n);
      } else {
        i += static_cast<std::size_t>(n);
      }
      continue;
    }
    out_.append(s.data() + run, i - run);
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case 0x08: out_ += "\\b"; break;
      case 0x09: out_ += "\\t"; break;
      case 0x0A: out_ += "\\n"; break;
      case 0x0C: out_ += "\\f"; break;
      case 0x0D: out_ += "\\r"; break;
      default:
        out_ += "\\u00";
        out_ += kHex[c >> 4];
        out_ += kHex[c & 0xF];
    }
    run = ++i;
  }
  out_.append(s.data() + run, s.size() - run);
  out_ += '"';
  return valid;
}

}  // namespace rix::json
