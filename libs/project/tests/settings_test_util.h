#pragma once
// Reading helpers shared by the settings-record tests.

#include <string>
#include <string_view>

#include "rix/json/json.h"

namespace settings_test {

// The read error's text with its position, or "(read)" when the text reads.
template <typename T>
std::string error_of(std::string_view text) {
  auto r = rix::json::from_str<T>(text);
  return r ? std::string("(read)") : r.error().display();
}

// The record read from text; a failed read fails the test and gives the default.
template <typename T>
T read_ok(std::string_view text) {
  auto r = rix::json::from_str<T>(text);
  EXPECT_TRUE(r) << text << ": " << (r ? std::string() : r.error().display());
  return r ? std::move(*r) : T{};
}

template <typename T>
std::string written(const T& value) {
  auto r = rix::json::to_string(value);
  EXPECT_TRUE(r);
  return r ? *r : std::string();
}

struct ErrorCase {
  std::string text;
  std::string error;
};

}  // namespace settings_test
