#include "rix/json/writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace rix::json {
namespace {

// Lays out the shortest scientific digits of a finite value. `lo`..`hi` is the
// range of powers of ten written in fixed notation.
std::string layout(const char* sci, std::size_t n, int lo, int hi, bool plus_sign) {
  std::string_view s(sci, n);
  std::string out;
  if (s.front() == '-') {
    out += '-';
    s.remove_prefix(1);
  }
  const auto epos = s.find('e');
  std::string digits;
  for (char c : s.substr(0, epos)) {
    if (c != '.') digits += c;
  }
  int e = std::atoi(std::string(s.substr(epos + 1)).c_str());
  if (digits == "0") return out + "0.0";
  const int nd = static_cast<int>(digits.size());
  if (e >= lo && e <= hi) {
    if (e >= nd - 1) {
      out += digits;
      out.append(static_cast<std::size_t>(e + 1 - nd), '0');
      out += ".0";
    } else if (e < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-e - 1), '0');
      out += digits;
    } else {
      out += digits.substr(0, static_cast<std::size_t>(e + 1));
      out += '.';
      out += digits.substr(static_cast<std::size_t>(e + 1));
    }
    return out;
  }
  out += digits[0];
  if (nd > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += 'e';
  if (e < 0) {
    out += '-';
  } else if (plus_sign) {
    out += '+';
  }
  out += std::to_string(std::abs(e));
  return out;
}

template <typename F>
std::string format_float(F v, int lo, int hi, bool plus_sign) {
  if (!std::isfinite(v)) return "null";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  return layout(buf, static_cast<std::size_t>(r.ptr - buf), lo, hi, plus_sign);
}

}  // namespace

std::string format_f64(double v) { return format_float(v, -5, 15, true); }
std::string format_f32(float v) { return format_float(v, -6, 12, true); }
std::string format_f64_plain(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  return format_float(v, -5, 15, false);
}

void Writer::newline_and_indent() {
  out_ += '\n';
  for (std::size_t d = 0; d < has_entry_.size(); ++d) out_ += indent_;
}

void Writer::begin_object() {
  out_ += '{';
  has_entry_.push_back(false);
}

void Writer::key(std::string_view k) {
  if (has_entry_.back()) out_ += ',';
  has_entry_.back() = true;
  newline_and_indent();
  string(k);
  out_ += ": ";
}

void Writer::end_object() {
  const bool any = has_entry_.back();
  has_entry_.pop_back();
  if (any) newline_and_indent();
  out_ += '}';
}

void Writer::begin_array() {
  out_ += '[';
  has_entry_.push_back(false);
}

void Writer::element() {
  if (has_entry_.back()) out_ += ',';
  has_entry_.back() = true;
  newline_and_indent();
}

void Writer::end_array() {
  const bool any = has_entry_.back();
  has_entry_.pop_back();
  if (any) newline_and_indent();
  out_ += ']';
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
  static constexpr char kHex[] = "0123456789abcdef";
  out_ += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    const char* esc = nullptr;
    switch (c) {
      case '"': esc = "\\\""; break;
      case '\\': esc = "\\\\"; break;
      case 0x08: esc = "\\b"; break;
      case 0x09: esc = "\\t"; break;
      case 0x0A: esc = "\\n"; break;
      case 0x0C: esc = "\\f"; break;
      case 0x0D: esc = "\\r"; break;
      default: break;
    }
    if (esc == nullptr && c >= 0x20) continue;
    out_.append(s.substr(run, i - run));
    run = i + 1;
    if (esc != nullptr) {
      out_ += esc;
    } else {
      out_ += "\\u00";
      out_ += kHex[c >> 4];
      out_ += kHex[c & 0xF];
    }
  }
  out_.append(s.substr(run));
  out_ += '"';
}

}  // namespace rix::json
