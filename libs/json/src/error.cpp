#include <fmt/format.h>

#include "rix/json/error.h"
#include "rix/json/source.h"
#include "rix/json/writer.h"

namespace rix::json {

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }
std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }
std::string invalid_length(std::size_t len, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", len, expected);
}

std::string unknown_variant(std::string_view name, const std::string_view* names, std::size_t count) {
  std::string list;
  if (count == 0) {
    list = "there are no variants";
    return fmt::format("unknown variant `{}`, {}", name, list);
  }
  if (count == 1) {
    list = fmt::format("`{}`", names[0]);
  } else if (count == 2) {
    list = fmt::format("`{}` or `{}`", names[0], names[1]);
  } else {
    list = "one of ";
    for (std::size_t i = 0; i < count; ++i) list += fmt::format("{}`{}`", i == 0 ? "" : ", ", names[i]);
  }
  return fmt::format("unknown variant `{}`, expected {}", name, list);
}

std::string with_elements(std::string_view what, std::size_t n) {
  return fmt::format("{} with {} element{}", what, n, n == 1 ? "" : "s");
}

std::string describe_unexpected(const Number& n) {
  switch (n.type) {
    case Number::Type::Unsigned: return fmt::format("integer `{}`", n.u);
    case Number::Type::Signed: return fmt::format("integer `{}`", n.i);
    case Number::Type::Float: return fmt::format("floating point `{}`", format_f64_plain(n.f));
  }
  return {};
}

std::string describe_unexpected_string(std::string_view s) {
  std::string out = "string \"";
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

std::string describe_unexpected(const Content& c) {
  using K = Content::Kind;
  switch (c.kind) {
    case K::Null: return "null";
    case K::Bool: return fmt::format("boolean `{}`", c.boolean);
    case K::Unsigned: return describe_unexpected(Number{Number::Type::Unsigned, c.u, 0, 0});
    case K::Signed: return describe_unexpected(Number{Number::Type::Signed, 0, c.i, 0});
    case K::Float: return describe_unexpected(Number{Number::Type::Float, 0, 0, c.f});
    case K::String: return describe_unexpected_string(c.string);
    case K::Seq: return "sequence";
    case K::Map: return "map";
  }
  return {};
}

}  // namespace rix::json
