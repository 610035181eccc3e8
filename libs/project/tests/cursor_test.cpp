#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "rix/test_support/file_size_limit.h"
#include "rix/test_support/temp_folder.h"
#include "rix/project/cursor.h"
#include "rix/project/cursor_json.h"
#include "settings_test_util.h"
#include "rix/test_support/result.h"

namespace fs = std::filesystem;
using namespace rix::project;
using rix::testing::TempFolder;
using settings_test::error_of;
using settings_test::ErrorCase;
using settings_test::read_ok;
using settings_test::written;

namespace {

// Moves (time, id) with positions that show nothing moved but ids.
CursorEvents with_moves(std::initializer_list<std::pair<double, const char*>> moves) {
  CursorEvents e;
  for (const auto& [t, id] : moves) e.moves.push_back({{}, id, t, 0.5, 0.5});
  return e;
}

void add_click(CursorEvents& e, double t, const char* id) { e.clicks.push_back({{}, 0, id, t, true}); }

std::vector<std::string> move_ids(const CursorEvents& e) {
  std::vector<std::string> out;
  for (const auto& m : e.moves) out.push_back(m.cursor_id);
  return out;
}

std::vector<std::string> click_ids(const CursorEvents& e) {
  std::vector<std::string> out;
  for (const auto& c : e.clicks) out.push_back(c.cursor_id);
  return out;
}

using Ids = std::vector<std::string>;

}  // namespace

TEST(CursorJson, Records) {
  const CursorEvents expected{
      {{{"Shift"}, 255, "3", 12.5, true}},
      {{{}, "1", 1500.0, 0.25, 0.75}, {{"Meta", "Alt"}, "2", -3, 1.5, -0.5}},
  };
  // Both orders of the top-level keys and both record forms read the same.
  EXPECT_EQ(read_ok<CursorEvents>(R"({"clicks": [[["Shift"], 255, "3", 12.5, true]],
      "moves": [{"active_modifiers": [], "cursor_id": "1", "time_ms": 1500, "x": 0.25, "y": 0.75, "pressure": 0.5},
                [["Meta", "Alt"], "2", -3, 1.5, -0.5]]})"),
            expected);
  EXPECT_EQ(read_ok<CursorEvents>(R"({"unknown": 1, "moves": [{"y": 0.75, "x": 0.25, "time_ms": 1500.0,
      "cursor_id": "1", "active_modifiers": []}, [["Meta", "Alt"], "2", -3, 1.5, -0.5]],
      "clicks": [{"down": true, "time_ms": 12.5, "cursor_id": "3", "cursor_num": 255, "active_modifiers": ["Shift"]}]})"),
            expected);
  EXPECT_EQ(read_ok<CursorEvents>(R"([[], []] )"), CursorEvents{});

  const ErrorCase cases[] = {
      {R"({"clicks": []})", "missing field `moves` at line 1 column 14"},
      {"{}", "missing field `clicks` at line 1 column 2"},
      {"[[]]", "invalid length 1, expected struct CursorEvents with 2 elements at line 1 column 4"},
      {"null", "invalid type: null, expected struct CursorEvents at line 1 column 4"},
      {R"({"clicks": [], "moves": [], "moves": []})", "duplicate field `moves` at line 1 column 35"},
      {R"({"clicks": [], "moves": []} {})", "trailing characters at line 1 column 29"},
      {R"({"clicks": [[[], 256, "a", 1, true]], "moves": []})",
       "invalid value: integer `256`, expected u8 at line 1 column 20"},
      {R"({"clicks": [[[], -1, "a", 1, true]], "moves": []})",
       "invalid value: integer `-1`, expected u8 at line 1 column 19"},
      {R"({"clicks": [{"cursor_num": 1, "cursor_id": "a", "time_ms": 1, "down": true}], "moves": []})",
       "missing field `active_modifiers` at line 1 column 75"},
      {R"({"clicks": [[[], 1, "a", 1, 1]], "moves": []})",
       "invalid type: integer `1`, expected a boolean at line 1 column 29"},
      {R"({"clicks": [[[2], 1, "a", 1, true]], "moves": []})",
       "invalid type: integer `2`, expected a string at line 1 column 15"},
      {R"({"clicks": [1], "moves": []})",
       "invalid type: integer `1`, expected struct CursorClickEvent at line 1 column 13"},
      {R"({"clicks": [], "moves": [true]})",
       "invalid type: boolean `true`, expected struct CursorMoveEvent at line 1 column 29"},
      // A move: the first missing key in table order is named.
      {R"({"clicks": [], "moves": [{"active_modifiers": [], "cursor_id": "a", "time_ms": 1, "x": 2}]})",
       "missing field `y` at line 1 column 89"},
      {R"({"clicks": [], "moves": [{"active_modifiers": [], "cursor_id": "a", "y": 2}]})",
       "missing field `time_ms` at line 1 column 75"},
      {R"({"clicks": [], "moves": [[[], "a", 1, 2]]})",
       "invalid length 4, expected struct CursorMoveEvent with 5 elements at line 1 column 40"},
      {R"({"clicks": [], "moves": [[[], "a", 1, 2, 3, 4]]})", "trailing characters at line 1 column 45"},
      {R"({"clicks": [], "moves": [[[], 7, 1, 2, 3]]})",
       "invalid type: integer `7`, expected a string at line 1 column 31"},
      {R"({"clicks": [], "moves": [[[], null, 1, 2, 3]]})",
       "invalid type: null, expected a string at line 1 column 34"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<CursorEvents>(c.text), c.error) << c.text;

  // Written in table order; a round trip gives the record back.
  EXPECT_EQ(written(CursorEvents{{{{"Shift"}, 7, "3", 12.5, false}}, {{{}, "1", 1500.0, 0.25, 0.75}}}), R"({
  "clicks": [
    {
      "active_modifiers": [
        "Shift"
      ],
      "cursor_num": 7,
      "cursor_id": "3",
      "time_ms": 12.5,
      "down": false
    }
  ],
  "moves": [
    {
      "active_modifiers": [],
      "cursor_id": "1",
      "time_ms": 1500.0,
      "x": 0.25,
      "y": 0.75
    }
  ]
})");
  EXPECT_EQ(read_ok<CursorEvents>(written(expected)), expected);
}

TEST(CursorFile, Load) {
  TempFolder dir;
  const auto path = dir / "cursor.json";
  std::ofstream(path) << R"({"clicks": [], "moves": [[[], "1", 1, 0.5, 0.5]]})"
                      << "\n\n  ";
  auto loaded = CursorEvents::load_from_file(path);
  ASSERT_OK(loaded);
  EXPECT_EQ(loaded->moves.size(), 1u);

  std::ofstream(path, std::ios::trunc) << R"({"clicks": [[[], 300, "a", 1, true]], "moves": []})";
  auto bad = CursorEvents::load_from_file(path);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(),
            "Failed to parse cursor data: invalid value: integer `300`, expected u8 at line 1 column 20");

  std::ofstream(path, std::ios::trunc) << R"({"clicks": [[[], 1, "a", 1]], "moves": []})";
  bad = CursorEvents::load_from_file(path);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(),
            "Failed to parse cursor data: invalid length 4, expected struct CursorClickEvent with 5 elements at line 1 "
            "column 27");

  bad = CursorEvents::load_from_file(dir / "missing.json");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "Failed to open cursor file: No such file or directory");
  bad = CursorEvents::load_from_file(fs::path(std::string("cur\0sor.json", 12)));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "Failed to open cursor file: file name contained an unexpected NUL byte");
  bad = CursorEvents::load_from_file(dir.path());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "Failed to parse cursor data: Is a directory");
}

TEST(CursorFile, WriteReplacesTheFileAsAWholeNeverInPlace) {
  TempFolder dir;
  const auto path = dir / "cursor.json";
  auto slurp = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  CursorEvents first = with_moves({{1, "0"}});
  add_click(first, 2, "0");
  ASSERT_TRUE(first.write_to_file(path));
  EXPECT_EQ(
      slurp(path),
      "{\n  \"clicks\": [\n    {\n      \"active_modifiers\": [],\n      \"cursor_num\": 0,\n      \"cursor_id\": "
      "\"0\",\n      \"time_ms\": 2.0,\n      \"down\": true\n    }\n  ],\n  \"moves\": [\n    {\n      "
      "\"active_modifiers\": [],\n      \"cursor_id\": \"0\",\n      \"time_ms\": 1.0,\n      \"x\": 0.5,\n      "
      "\"y\": 0.5\n    }\n  ]\n}");
  ASSERT_EQ(CursorEvents::load_from_file(path).value(), first);

  // A second name for the old file still shows the old bytes: the file was
  // replaced, not truncated and rewritten in place.
  const std::string old = slurp(path);
  fs::create_hard_link(path, dir / "old.json");
  const CursorEvents second = with_moves({{1, "0"}, {2, "1"}, {3, "1"}});
  ASSERT_TRUE(second.write_to_file(path));
  EXPECT_EQ(slurp(dir / "old.json"), old);
  EXPECT_EQ(CursorEvents::load_from_file(path).value(), second);

  // A failed write leaves the last complete file and no temporary file.
  const CursorEvents big = with_moves({{1, "0"}, {2, "0"}, {3, "0"}, {4, "0"}, {5, "0"}, {6, "0"}, {7, "0"}});
  auto failed = rix::testing::with_file_size_limit(600, [&] { return big.write_to_file(path); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "Failed to write cursor events file: File too large");
  EXPECT_EQ(CursorEvents::load_from_file(path).value(), second);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);

  // A position that would not load again is not written.
  CursorEvents nan = with_moves({{1, "0"}});
  nan.moves[0].x = std::numeric_limits<double>::quiet_NaN();
  auto refused = nan.write_to_file(path);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(
      refused.error().display().starts_with("Failed to serialize cursor events: cursor.json would not load again"))
      << refused.error().display();
  EXPECT_EQ(CursorEvents::load_from_file(path).value(), second);
}

TEST(CursorStabilize, NothingToDo) {
  for (auto e : {with_moves({}), with_moves({{0, "A"}}), with_moves({{0, "A"}, {10, "A"}, {20, "A"}})}) {
    add_click(e, 5, "Z");
    const auto before = e;
    e.stabilize_short_lived_cursor_shapes(nullptr, 1000);
    EXPECT_EQ(e, before);  // clicks included
  }
}

TEST(CursorStabilize, ShortRunsTakeTheDominantOrPreferredId) {
  auto e = with_moves({{0, "A"}, {1000, "A"}, {2000, "B"}, {2300, "A"}, {5000, "A"}});
  add_click(e, 2100, "B");
  add_click(e, 100, "X");
  auto keep_b = e;
  e.stabilize_short_lived_cursor_shapes(nullptr, 1000);
  EXPECT_EQ(move_ids(e), (Ids{"A", "A", "A", "A", "A"}));
  EXPECT_EQ(click_ids(e), (Ids{"A", "A"}));
  EXPECT_EQ(e.moves[2].time_ms, 2000);

  // B listed: it stays although short; nothing else is short.
  const CursorIdSet b = {"B"};
  keep_b.stabilize_short_lived_cursor_shapes(&b, 1000);
  EXPECT_EQ(move_ids(keep_b), (Ids{"A", "A", "B", "A", "A"}));
  EXPECT_EQ(click_ids(keep_b), (Ids{"B", "B"}));  // the click at 100 ms came after the decreasing one

  // The first listed run is preferred over the dominant id.
  auto cde = with_moves({{0, "C"}, {100, "D"}, {150, "E"}, {9000, "E"}});
  const CursorIdSet c = {"C"};
  cde.stabilize_short_lived_cursor_shapes(&c, 1000);
  EXPECT_EQ(move_ids(cde), (Ids{"C", "C", "E", "E"}));

  // An empty set counts as none: the dominant id wins.
  auto empty_set = with_moves({{0, "C"}, {100, "D"}, {150, "E"}, {9000, "E"}});
  const CursorIdSet none;
  empty_set.stabilize_short_lived_cursor_shapes(&none, 1000);
  EXPECT_EQ(move_ids(empty_set), (Ids{"E", "E", "E", "E"}));
}

TEST(CursorStabilize, RunEdges) {
  // A final run of one move lasts 0 ms and takes the replacement.
  auto last = with_moves({{0, "A"}, {5000, "B"}});
  last.stabilize_short_lived_cursor_shapes(nullptr, 1000);
  EXPECT_EQ(move_ids(last), (Ids{"A", "A"}));
  // Start times going backwards give 0 ms, and a NaN length counts as short.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto back = with_moves({{0, "A"}, {4000, "B"}, {3000, "C"}, {9000, "C"}});
  back.stabilize_short_lived_cursor_shapes(nullptr, 1000);
  EXPECT_EQ(move_ids(back), (Ids{"A", "C", "C", "C"}));
  auto not_a_number = with_moves({{0, "A"}, {nan, "B"}, {5000, "A"}, {9000, "A"}});
  not_a_number.stabilize_short_lived_cursor_shapes(nullptr, 1000);
  EXPECT_EQ(move_ids(not_a_number), (Ids{"A", "A", "A", "A"}));
  // Clicks follow the runs forward only: a decreasing click list stays on the run the first click chose.
  auto clicks = with_moves({{0, "A"}, {2000, "B"}, {4000, "A"}, {6000, "A"}});
  for (double t : {5000.0, 3000.0, 100.0}) add_click(clicks, t, "?");
  add_click(clicks, 9e300, "?");
  clicks.stabilize_short_lived_cursor_shapes(nullptr, 1000);
  EXPECT_EQ(move_ids(clicks), (Ids{"A", "B", "A", "A"}));
  EXPECT_EQ(click_ids(clicks), (Ids{"A", "A", "A", "A"}));
  auto forward = with_moves({{0, "A"}, {2000, "B"}, {4000, "A"}, {6000, "A"}});
  for (double t : {-5.0, 1999.0, 2000.0, 3999.0, 4000.0, 1e308}) add_click(forward, t, "?");
  forward.stabilize_short_lived_cursor_shapes(nullptr, 1000);
  EXPECT_EQ(click_ids(forward), (Ids{"A", "A", "B", "B", "A", "A"}));
}

TEST(CursorShapeText, ParseAndPrint) {
  for (const char* text : {"MacOS|Arrow", "MacOS|TahoeZoomIn", "Windows|ArrowCD", "Windows|Arrow", "MacOS|IBeam"}) {
    auto shape = CursorShape::parse(text);
    ASSERT_TRUE(shape) << text;
    EXPECT_EQ(shape->to_string(), text);
  }
  EXPECT_EQ(CursorShape::parse("MacOS|TahoeZoomIn")->kind,
            (decltype(CursorShape::kind){CursorShapeMacOS::TahoeZoomIn}));
  EXPECT_TRUE(CursorShape::parse("Windows|Arrow")->is_arrow());
  EXPECT_TRUE(CursorShape::parse("MacOS|Arrow")->is_arrow());
  EXPECT_FALSE(CursorShape::parse("MacOS|TahoeArrow")->is_arrow());
  struct Bad {
    const char* text;
    const char* error;
  };
  const Bad bad[] = {
      {"MacOS", "Invalid CursorShape. Missing delimiter"},
      {"", "Invalid CursorShape. Missing delimiter"},
      {"Linux|Arrow", "Failed to parse CursorShape kind"},
      {"macos|Arrow", "Failed to parse CursorShape kind"},
      {"MacOS|arrow", "Failed to parse MacOS cursor variant: Matching variant not found"},
      {"MacOS|Arrow|IBeam", "Failed to parse MacOS cursor variant: Matching variant not found"},
      {"Windows|", "Failed to parse Windows cursor variant: Matching variant not found"},
  };
  for (const auto& b : bad) {
    auto shape = CursorShape::parse(b.text);
    ASSERT_FALSE(shape) << b.text;
    EXPECT_EQ(shape.error().display(), b.error);
  }
  // In JSON: a string; errors are those of the enclosing read.
  EXPECT_EQ(read_ok<CursorShape>(R"("Windows|SizeNWSE")").to_string(), "Windows|SizeNWSE");
  EXPECT_EQ(written(CursorShape{CursorShapeWindows::SizeNWSE}), R"("Windows|SizeNWSE")");
  EXPECT_EQ(error_of<CursorShape>(R"("Linux|Arrow")"), "Failed to parse CursorShape kind at line 1 column 13");
  EXPECT_EQ(error_of<CursorShape>("3"), "invalid type: integer `3`, expected a string at line 1 column 1");
}
