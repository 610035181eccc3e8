#include "rix/utils/date_pattern.h"

#include <array>
#include <utility>

namespace rix::utils {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTokens{{
    {"MMMM", "%B"}, {"MMM", "%b"},  {"MM", "%m"}, {"M", "%-m"}, {"DDDD", "%A"}, {"DDD", "%a"}, {"DD", "%d"},
    {"D", "%-d"},   {"YYYY", "%Y"}, {"YY", "%y"}, {"HH", "%H"}, {"H", "%-H"},   {"hh", "%I"},  {"h", "%-I"},
    {"mm", "%M"},   {"m", "%-M"},   {"ss", "%S"}, {"s", "%-S"}, {"A", "%p"},    {"a", "%P"},
}};

// The longest token starting at the front of text, or nullptr.
const std::pair<std::string_view, std::string_view>* longest_token_at(std::string_view text) {
  const std::pair<std::string_view, std::string_view>* best = nullptr;
  for (const auto& token : kTokens) {
    if (text.starts_with(token.first) && (best == nullptr || token.first.size() > best->first.size())) {
      best = &token;
    }
  }
  return best;
}

}  // namespace

std::string date_pattern_to_strftime(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() * 2);
  std::size_t i = 0;
  while (i < pattern.size()) {
    if (const auto* token = longest_token_at(pattern.substr(i))) {
      out += token->second;
      i += token->first.size();
    } else {
      out += pattern[i];
      ++i;
    }
  }
  return out;
}

}  // namespace rix::utils
