#include "rix/json/document_path.h"

#include <vector>

#include <fmt/format.h>

namespace rix::json {
namespace {

// The offset of a line and column counted as error_at counts them.
std::size_t offset_of(std::string_view text, std::size_t line, std::size_t column) {
  std::size_t start = 0;
  for (std::size_t l = 1; l < line; ++l) {
    const auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) return text.size();
    start = nl + 1;
  }
  return std::min(text.size(), start + column);
}

}  // namespace

std::string describe_path(std::span<const PathStep> steps) {
  if (steps.empty()) return "the document";
  std::string path = "`";
  for (std::size_t d = 0; d < steps.size(); ++d) {
    if (steps[d].object) {
      if (d > 0) path += '.';
      path += steps[d].key;
    } else {
      path += fmt::format("[{}]", steps[d].index);
    }
  }
  return path + "`";
}

std::string document_path(std::string_view text, const ReadError& error) {
  const std::size_t end = error.positioned() ? offset_of(text, error.line, error.column) : text.size();
  std::vector<PathStep> steps;
  bool awaiting_key = false;  // in an object, after "{" or ","
  for (std::size_t i = 0; i < end; ++i) {
    switch (text[i]) {
      case '"': {
        const std::size_t start = i + 1;
        for (++i; i < text.size() && text[i] != '"'; ++i) {
          if (text[i] == '\\') ++i;
        }
        if (awaiting_key) {
          steps.back().key = text.substr(start, i - start);
          awaiting_key = false;
        }
        break;
      }
      case '{':
        steps.push_back(PathStep{true});
        awaiting_key = true;
        break;
      case '[': steps.push_back(PathStep{false}); break;
      case '}':
      case ']':
        if (!steps.empty()) steps.pop_back();
        awaiting_key = false;
        break;
      case ',':
        if (steps.empty()) break;
        if (steps.back().object) {
          awaiting_key = true;
        } else {
          ++steps.back().index;
        }
        break;
      default: break;
    }
  }
  return describe_path(steps);
}

}  // namespace rix::json
