#pragma once
// Where a typed reader takes its values from: the document text itself
// (TextSource, the tokenizer) or content read ahead (ContentSource). Both keep
// the same reading rules; they differ in where an error gets its position and
// in what an array longer than its record reports.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rix/json/content.h"
#include "rix/json/error.h"

namespace rix::json {

enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

struct Number {
  enum class Type : std::uint8_t { Unsigned, Signed, Float } type = Type::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// The text of a value's kind in a type error: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_unexpected(const Number& n);
std::string describe_unexpected_string(std::string_view s);
std::string describe_unexpected(const Content& c);

// An error placed after the first `consumed` bytes of a text: line from 1,
// column in bytes from the start of that line.
ReadError error_at(std::string_view text, std::size_t consumed, std::string message);

class Source {
 public:
  virtual ~Source() = default;

  // The kind of the next value, without consuming it.
  virtual Read<Kind> peek() = 0;
  virtual Read<void> null() = 0;
  virtual Read<bool> boolean() = 0;
  virtual Read<Number> number() = 0;
  virtual Read<std::string> string() = 0;

  virtual Read<void> begin_array() = 0;
  // True when one more element follows; the next read takes it.
  virtual Read<bool> next_element() = 0;
  // Closes an array after the elements its reader wanted.
  virtual Read<void> end_array() = 0;

  virtual Read<void> begin_object() = 0;
  // The next key (its value is the next read), or nullopt at the end. The
  // text stays valid until the next call on the source.
  virtual Read<std::optional<std::string_view>> next_key() = 0;
  virtual Read<void> end_object() = 0;
  // Closes an object that holds one entry only (an enumeration's one-key
  // form): anything but its end is "expected value", before any further key.
  virtual Read<void> end_single_entry() = 0;

  virtual Read<void> skip() = 0;
  virtual Read<Content> capture() = 0;
  // Consumes the next value when it is a scalar and returns the type error
  // "invalid type: {}, expected {}" (or the syntax error met on the way).
  virtual ReadError invalid_type(std::string_view expected) = 0;
  // The error for a value that is neither a string nor an object where an
  // enumeration stands: "expected value" at the value in a text; content read
  // ahead consumes it and gives "invalid type: {}, expected string or map".
  virtual ReadError not_an_enum() = 0;
  // Gives an error that has no position the current one (text only).
  virtual void place(ReadError& err) const = 0;
};

// Told each object key as the text reader reads it, with the nesting depth
// of the object that holds it (1 for the document's own object, counting
// arrays too). Lets a caller look at a document's keys during its one parse.
class KeyListener {
 public:
  virtual void key_read(std::size_t depth, std::string_view key) = 0;

 protected:
  ~KeyListener() = default;
};

// Reads one JSON document held in memory. Nesting is limited to 127 levels.
class TextSource final : public Source {
 public:
  explicit TextSource(std::string_view text, KeyListener* listener = nullptr) : text_(text), listener_(listener) {}

  Read<Kind> peek() override;
  Read<void> null() override;
  Read<bool> boolean() override;
  Read<Number> number() override;
  Read<std::string> string() override;
  Read<void> begin_array() override;
  Read<bool> next_element() override;
  Read<void> end_array() override;
  Read<void> begin_object() override;
  Read<std::optional<std::string_view>> next_key() override;
  Read<void> end_object() override;
  Read<void> end_single_entry() override;
  Read<void> skip() override;
  Read<Content> capture() override;
  ReadError invalid_type(std::string_view expected) override;
  ReadError not_an_enum() override;
  void place(ReadError& err) const override;

  // After the document: only whitespace may follow ("trailing characters").
  Read<void> finish();

 private:
  static constexpr int kDepthLimit = 128;

  void skip_ws();
  int peek_byte() const { return i_ < text_.size() ? static_cast<unsigned char>(text_[i_]) : -1; }
  ReadError error_here(std::string msg) const;  // position after the consumed text
  ReadError error_peek(std::string msg) const;  // position of the next byte
  Read<void> ident(std::string_view rest);
  // After the opening quote: the text up to the closing quote, as a view of
  // the document when it holds no escape, else decoded into `scratch`.
  Read<std::string_view> parse_string(std::string& scratch);
  Read<void> enter();  // recursion check, consumes the bracket
  Read<void> leave();  // consumes the closing bracket
  Read<void> colon();  // between a key and its value
  Read<Content> capture_value();

  std::string_view text_;
  KeyListener* listener_ = nullptr;
  std::string key_scratch_;  // a key that held escapes
  std::size_t i_ = 0;
  int remaining_depth_ = kDepthLimit;
  bool colon_pending_ = false;
  std::vector<bool> first_;  // per open container: no element/key read yet
};

// Reads a Content tree. Errors carry no position.
class ContentSource final : public Source {
 public:
  explicit ContentSource(const Content& root) : next_(&root) {}
  explicit ContentSource(Content&&) = delete;  // the source refers to the content

  Read<Kind> peek() override;
  Read<void> null() override;
  Read<bool> boolean() override;
  Read<Number> number() override;
  Read<std::string> string() override;
  Read<void> begin_array() override;
  Read<bool> next_element() override;
  Read<void> end_array() override;
  Read<void> begin_object() override;
  Read<std::optional<std::string_view>> next_key() override;
  Read<void> end_object() override;
  Read<void> end_single_entry() override;
  Read<void> skip() override;
  Read<Content> capture() override;
  ReadError invalid_type(std::string_view expected) override;
  ReadError not_an_enum() override { return invalid_type("string or map"); }
  void place(ReadError&) const override {}

 private:
  struct Frame {
    const Content* node;
    std::size_t index;
  };
  const Content* take();

  const Content* next_;
  std::vector<Frame> stack_;
};

}  // namespace rix::json
