#include "rix/recording/diagnostics/redaction.h"

#include <cstdlib>

#include "rix/base/utf8.h"

namespace rix::recording::diagnostics {

std::string redact_home_paths(std::string_view text) {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return std::string(text);
  return redact_home_paths(text, home);
}

std::string redact_home_paths(std::string_view text, std::string_view home_raw) {
  std::string home = rix::utf8::lossy(home_raw);
  while (!home.empty() && (home.back() == '/' || home.back() == '\\')) home.pop_back();
  if (home.empty()) return std::string(text);

  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = text.find(home, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out += '~';
    pos = hit + home.size();
  }
  out.append(text.substr(pos));
  return out;
}

nlohmann::ordered_json redact_json_strings(const nlohmann::ordered_json& value) {
  if (value.is_string()) return redact_home_paths(value.get_ref<const std::string&>());
  if (value.is_array()) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& element : value) out.push_back(redact_json_strings(element));
    return out;
  }
  if (value.is_object()) {
    auto out = nlohmann::ordered_json::object();
    for (const auto& [key, member] : value.items()) out[key] = redact_json_strings(member);
    return out;
  }
  return value;
}

}  // namespace rix::recording::diagnostics
