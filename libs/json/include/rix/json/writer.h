#pragma once
// The indented JSON writer of the project files: two spaces per level, every
// entry and element on its own line, "{}" and "[]" when empty, no line break
// after the document.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rix/json/document_path.h"

namespace rix::json {

// Whether a text is printable ASCII without '"' and '\\': written as it is.
constexpr bool is_plain_text(std::string_view s) {
  for (char c : s) {
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return false;
  }
  return true;
}

// Shortest digits that read back to the same value at the value's precision:
// fixed notation for powers of ten -5..15 (f64) or -6..12 (f32), otherwise
// "1.5e+20" / "1e-7". Zero is "0.0". Non-finite values are "null".
std::string format_f64(double v);
std::string format_f32(float v);
// The form of a float in a type error ("1e20", "29.97", "30.0").
std::string format_f64_plain(double v);

class Writer {
 public:
  explicit Writer(std::string_view indent = "  ");

  void begin_object();
  void key(std::string_view k);  // the entry step up to ": "
  // The same for a key known to need no escape and to be UTF-8 (printable
  // ASCII other than '"' and '\\'), such as a described field's key.
  void plain_key(std::string_view k);
  void end_object();
  void begin_array();
  void element();  // before each element of an array
  void end_array();

  void null() { out_ += "null"; }
  void boolean(bool v) { out_ += v ? "true" : "false"; }
  void uint(std::uint64_t v);
  void sint(std::int64_t v);
  void f64(double v);
  void f32(float v);
  // Text that is not UTF-8 fails the write: its reader would refuse it.
  void string(std::string_view s);

  // The first failure of the write (such as a path that is not UTF-8).
  void fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
  }
  const std::string& error() const { return error_; }
  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

  // Where the writer stands, for messages: "`timeline.segments[3].name`", or
  // "the document" at the top. Keys are those of the value being written.
  std::string where() const { return describe_path(path_); }
  // Where the first number that is not finite was written (as null), or
  // empty: the likeliest value its reader refuses.
  const std::string& first_null_number() const { return first_null_number_; }

 private:
  void open(char bracket, bool object);
  void close(char bracket);
  void newline_and_indent();
  bool quoted(std::string_view s);  // false when the text is not UTF-8

  std::string out_;
  std::string indent_;
  std::string newline_;  // a line break and the indentation of the deepest level so far
  std::string error_;
  std::string first_null_number_;
  std::vector<PathStep> path_;   // per open object or array
  std::vector<bool> has_entry_;  // per open object or array
};

}  // namespace rix::json
