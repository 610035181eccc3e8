#include <gtest/gtest.h>

#include <set>

#include "rix/recording/cursor.h"

namespace {

using rix::cursor_capture::Keycode;
using rix::recording::keycode_to_strings;

TEST(CursorKeyNames, EachKeyHasItsKeyAndKeyCode) {
  struct Case {
    Keycode key;
    const char* text;
    const char* code;
  };
  const Case cases[] = {
      {Keycode::LMeta, "Meta", "Meta"},
      {Keycode::RMeta, "RMeta", "RMeta"},
      {Keycode::Numpad7, "7", "Numpad7"},
      {Keycode::Key7, "7", "Key7"},
      {Keycode::Q, "q", "Q"},
      {Keycode::F15, "F15", "F15"},
      {Keycode::NumpadDecimal, "NumpadDecimal", "NumpadDecimal"},
      {Keycode::NumpadSubtract, "-", "NumpadSubtract"},
      {Keycode::NumpadMultiply, "*", "NumpadMultiply"},
      {Keycode::Escape, "Escape", "Escape"},
      {Keycode::CapsLock, "CapsLock", "CapsLock"},
      {Keycode::NumpadEnter, "NumpadEnter", "NumpadEnter"},
      {Keycode::ROption, "ROption", "ROption"},
      {Keycode::Grave, "`", "Grave"},
      {Keycode::BackSlash, "\\", "BackSlash"},
      {Keycode::Apostrophe, "'", "Apostrophe"},
      {Keycode::Dot, ".", "Dot"},
      {Keycode::Slash, "/", "Slash"},
      {Keycode::Key0, "0", "Key0"},
      {Keycode::Z, "z", "Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keycode_to_strings(c.key), (std::pair<std::string, std::string>{c.text, c.code})) << c.code;
  }
  // Every key has a distinct code name.
  std::set<std::string> codes;
  for (std::size_t i = 0; i < rix::cursor_capture::kKeycodeCount; ++i) {
    codes.insert(keycode_to_strings(static_cast<Keycode>(i)).second);
  }
  EXPECT_EQ(codes.size(), rix::cursor_capture::kKeycodeCount);
}

}  // namespace
