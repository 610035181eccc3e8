#pragma once
// The indented JSON writer of the project files: two spaces per level, every
// entry and element on its own line, "{}" and "[]" when empty, no line break
// after the document.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rix::json {

// Shortest digits that read back to the same value at the value's precision:
// fixed notation for powers of ten -5..15 (f64) or -6..12 (f32), otherwise
// "1.5e+20" / "1e-7". Zero is "0.0". Non-finite values are "null".
std::string format_f64(double v);
std::string format_f32(float v);
// The form of a float in a type error ("1e20", "29.97", "30.0").
std::string format_f64_plain(double v);

class Writer {
 public:
  explicit Writer(std::string indent = "  ") : indent_(std::move(indent)) { out_.reserve(128); }

  void begin_object();
  void key(std::string_view k);  // the entry step up to ": "
  void end_object();
  void begin_array();
  void element();  // before each element of an array
  void end_array();

  void null() { out_ += "null"; }
  void boolean(bool v) { out_ += v ? "true" : "false"; }
  void uint(std::uint64_t v);
  void sint(std::int64_t v);
  void f64(double v) { out_ += format_f64(v); }
  void f32(float v) { out_ += format_f32(v); }
  void string(std::string_view s);

  // The first failure of the write (such as a path that is not UTF-8).
  void fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
  }
  const std::string& error() const { return error_; }
  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void newline_and_indent();

  std::string out_;
  std::string indent_;
  std::string error_;
  std::vector<bool> has_entry_;  // per open container
};

}  // namespace rix::json
