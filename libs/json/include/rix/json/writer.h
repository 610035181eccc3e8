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
  explicit Writer(std::string_view indent = "  ");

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
  std::string where() const { return where(levels_.size()); }

 private:
  // One open object or array.
  struct Level {
    bool object = false;
    bool has_entry = false;
    std::string_view key;   // the current entry's key (objects)
    std::size_t index = 0;  // the current element's index (arrays)
  };

  void open(char bracket, bool object);
  void close(char bracket);
  void newline_and_indent();
  bool quoted(std::string_view s);  // false when the text is not UTF-8
  std::string where(std::size_t depth) const;

  std::string out_;
  std::string indent_;
  std::string newline_;  // a line break and the indentation of the deepest level so far
  std::string error_;
  std::vector<Level> levels_;
};

}  // namespace rix::json
