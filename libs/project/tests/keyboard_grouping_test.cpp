#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rix/project/keyboard_grouping.h"

using namespace rix::project;

namespace {

// A recorded press or release; the key code is derived from the key.
struct Ev {
  double t;
  std::string key;
  bool down = true;
};

std::vector<KeyPressEvent> presses(std::initializer_list<Ev> evs) {
  std::vector<KeyPressEvent> out;
  for (const auto& e : evs) out.push_back({e.key, "code-" + e.key, e.t, e.down});
  return out;
}

// A caption as grouping makes it: no overrides.
KeyboardTrackSegment made(std::string id, double start, double end, std::string text,
                          std::vector<KeyPressDisplay> keys) {
  KeyboardTrackSegment seg;
  seg.id = std::move(id);
  seg.start = start;
  seg.end = end;
  seg.display_text = std::move(text);
  seg.keys = std::move(keys);
  return seg;
}

std::vector<std::string> texts(const std::vector<KeyboardTrackSegment>& segs) {
  std::vector<std::string> out;
  for (const auto& s : segs) out.push_back(s.display_text);
  return out;
}

std::vector<KeyboardTrackSegment> group(const std::vector<KeyPressEvent>& p, bool mods = true, bool special = true) {
  return group_key_events(p, 500, 800, mods, special);
}

}  // namespace

TEST(KeyGrouping, WordShortcutAndLoneSpaceMakeThreeSegments) {
  const auto p = presses({{1000, "h"},
                          {1080, "h", false},
                          {1200, "i"},
                          {1260, "i", false},
                          {1300, "Space"},
                          {1350, "Space", false},
                          {3000, "LMeta"},
                          {3100, "c"},
                          {3150, "c", false},
                          {3200, "LMeta", false},
                          {5000, "Space"}});
  const auto segs = group(p);
  ASSERT_EQ(segs.size(), 3u);
  EXPECT_EQ(segs[0], made("kb-1", 1.0, 2.1, "hi", {{"h", 0.0}, {"i", 200.0}}));
  EXPECT_EQ(segs[1], made("kb-2", 3.1, 3.9, "⌘C", {{"c", 0.0}}));
  EXPECT_EQ(segs[2], made("kb-3", 5.0, 5.8, "␣", {{"Space", 0.0}}));

  // The settings' form widens the 32-bit linger before scaling it.
  KeyboardSettings settings;
  settings.linger_duration = 0.5F;
  const auto from_settings = group_key_events(p, settings);
  ASSERT_EQ(from_settings.size(), 3u);
  EXPECT_EQ(from_settings[0].end, 1.8);
}

TEST(KeyGrouping, Table) {
  struct Case {
    const char* name;
    std::vector<KeyPressEvent> presses;
    bool mods;
    bool special;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"gap splits a word", presses({{1000, "a"}, {1200, "b"}, {2000, "c"}}), true, true, {"ab", "c"}},
      {"backspace edits", presses({{1000, "a"}, {1100, "b"}, {1200, "Backspace"}, {1300, "c"}}), true, true, {"ac"}},
      {"hidden backspace", presses({{1000, "a"}, {1100, "b"}, {1200, "Backspace"}, {1300, "c"}}), true, false, {"abc"}},
      {"backspace first", presses({{1000, "Backspace"}}), true, true, {"⌫"}},
      {"backspace removes a scalar", presses({{1000, "x"}, {1050, "Up"}, {1100, "Backspace"}}), true, true, {"x"}},
      {"space with command held", presses({{1000, "Command"}, {2000, "Space"}}), true, true, {"⌘", "␣"}},
      {"space within threshold of closed group",
       presses({{1000, "LMeta"}, {1100, "c"}, {1300, "Space"}}),
       true,
       true,
       {"⌘C"}},
      {"space after pause closes and shows", presses({{1000, "a"}, {2000, "Space"}}), true, true, {"a", "␣"}},
      {"modifiers hidden: typed text", presses({{1000, "Command"}, {1100, "c"}}), false, true, {"c"}},
      {"alt is no shortcut", presses({{1000, "LAlt"}, {1100, "e"}}), true, true, {"⌥e"}},
      {"alt hidden", presses({{1000, "LAlt"}, {1100, "e"}}), false, true, {"e"}},
      {"command shift s", presses({{1000, "Command"}, {1050, "LShift"}, {1100, "s"}}), true, true, {"⌘", "⌘⇧S"}},
      {"no label, no group", presses({{1000, "F5"}}), true, true, {}},
      {"no label closes after pause", presses({{1000, "a"}, {3000, "F5"}, {3100, "b"}}), true, true, {"a", "b"}},
      {"shortcut with named key", presses({{1000, "RControl"}, {1100, "F5"}}), true, true, {"⌃F5"}},
      {"shortcut with special key", presses({{1000, "LMeta"}, {1100, "Left"}}), true, true, {"⌘←"}},
      {"shortcut upper-cases non-ASCII names", presses({{1000, "LMeta"}, {1100, "é"}}), true, true, {"⌘É"}},
      {"non-ASCII character not shown", presses({{1000, "é"}, {1100, "a"}}), true, true, {"a"}},
      {"special keys hidden", presses({{1000, "a"}, {1100, "Enter"}, {1200, "b"}}), true, false, {"ab"}},
      {"special keys shown", presses({{1000, "a"}, {1100, "Enter"}, {1200, "b"}}), true, true, {"a⏎b"}},
      {"empty", {}, true, true, {}},
      {"releases only", presses({{1000, "a", false}, {1100, "b", false}}), true, true, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(group(c.presses, c.mods, c.special)), c.texts) << c.name;
}

TEST(KeyGrouping, TimesAndIds) {
  const auto segs = group(presses({{1000, "a"}, {1200, "b"}, {2000, "c"}}));
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(segs[0].id, "kb-1");
  EXPECT_EQ(segs[1].id, "kb-2");
  EXPECT_EQ(segs[0].start, 1.0);
  EXPECT_EQ(segs[0].end, 2.0);
  EXPECT_EQ(segs[1].start, 2.0);
  EXPECT_EQ(segs[1].end, 2.8);
  // Backspace keeps the removed press among the shown keys.
  const auto edited = group(presses({{1000, "a"}, {1100, "b"}, {1200, "Backspace"}, {1300, "c"}}));
  ASSERT_EQ(edited.size(), 1u);
  EXPECT_EQ(edited[0].keys, (std::vector<KeyPressDisplay>{{"a", 0}, {"b", 100}, {"c", 300}}));
  EXPECT_EQ(edited[0].end, 2.1);
}

TEST(KeyGrouping, Helpers) {
  const auto p = presses({{0, "LShift"},
                          {10, "RMeta"},
                          {20, "LShift", false},
                          {20, "LAlt"},
                          {30, "LAlt", false},
                          {30, "LAlt"},
                          {40, "a"}});
  EXPECT_EQ(held_modifiers_at(p, 5), (std::vector<std::string>{"LShift"}));
  EXPECT_EQ(held_modifiers_at(p, 20), (std::vector<std::string>{"RMeta", "LAlt"}));
  EXPECT_EQ(held_modifiers_at(p, 30), (std::vector<std::string>{"RMeta", "LAlt"}));
  EXPECT_EQ(held_modifiers_at(p, -1), std::vector<std::string>{});
  const std::vector<std::string> all = {"LShift", "LAlt", "RControl", "Command"};
  EXPECT_EQ(modifier_prefix(all), "⌘⌃⌥⇧");
  EXPECT_EQ(modifier_prefix(std::vector<std::string>{"Meta", "LMeta"}), "⌘");
  EXPECT_EQ(modifier_prefix(std::vector<std::string>{}), "");
  EXPECT_EQ(special_key_symbol("PageDown"), "⇟");
  EXPECT_EQ(special_key_symbol("pagedown"), std::nullopt);
  EXPECT_EQ(key_label("x"), "x");
  EXPECT_EQ(key_label("Return"), "⏎");
  EXPECT_EQ(key_label("LShift"), std::nullopt);
  EXPECT_EQ(key_label("é"), std::nullopt);
  EXPECT_TRUE(is_modifier_key("Command"));
  EXPECT_FALSE(is_modifier_key("command"));
}
