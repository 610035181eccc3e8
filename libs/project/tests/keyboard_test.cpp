#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>

#include "rix/test_support/file_size_limit.h"
#include "rix/test_support/temp_folder.h"
#include "rix/project/keyboard.h"
#include "rix/project/keyboard_json.h"
#include "settings_test_util.h"
#include "rix/test_support/result.h"

namespace fs = std::filesystem;
using namespace rix::project;
using rix::testing::TempFolder;
using namespace std::string_literals;

namespace {

const std::string kHeader = "RXKB01";
// One press of a (code A) at 1500 ms going down, without the header.
const std::string kOnePress =
    "\x01\x01"s
    "a\x01"s
    "A"s
    "\x00\x00\x00\x00\x00\x70\x97\x40\x01"s;

std::string error_of(std::string_view bytes, const fs::path& path) {
  auto r = KeyboardEvents::from_bytes(bytes, path);
  return r ? std::string("(read)") : r.error().display();
}

KeyboardEvents one_a() { return KeyboardEvents{{{"a", "A", 1500.0, true}}}; }

}  // namespace

TEST(KeyboardBin, OnePressAndEmptyListByteForByte) {
  EXPECT_EQ(one_a().to_bytes().value(), kHeader + kOnePress);
  EXPECT_EQ(KeyboardEvents{}.to_bytes().value(), kHeader + "\x00"s);
  auto r = KeyboardEvents::from_bytes(kHeader + kOnePress, "keyboard.bin");
  ASSERT_OK(r);
  EXPECT_EQ(*r, one_a());
}

TEST(KeyboardBin, IntegerForms) {
  // The writer takes the shortest form; the reader accepts any form.
  struct Case {
    std::uint64_t value;
    std::string bytes;
  };
  const Case cases[] = {
      {0, "\x00"s}, {250, "\xFA"s}, {251, "\xFB\xFB\x00"s}, {65535, "\xFB\xFF\xFF"s}, {65536, "\xFC\x00\x00\x01\x00"s},
  };
  for (const auto& c : cases) {
    // A key of that many bytes shows the length's encoding.
    KeyboardEvents e{{{std::string(c.value, 'k'), "", 0.0, false}}};
    EXPECT_EQ(e.to_bytes().value().substr(7, c.bytes.size()), c.bytes) << c.value;
  }
  // A count of 1 written long.
  for (const auto& count : {"\xFB\x01\x00"s, "\xFC\x01\x00\x00\x00"s, "\xFD\x01\x00\x00\x00\x00\x00\x00\x00"s}) {
    auto r = KeyboardEvents::from_bytes(kHeader + count + kOnePress.substr(1), "k.json");
    ASSERT_OK(r);
    EXPECT_EQ(*r, one_a());
  }
}

TEST(KeyboardBin, PayloadFaults) {
  const std::string prefix = "Failed to parse keyboard events binary payload: ";
  struct Case {
    std::string payload;
    std::string error;
  };
  const Case cases[] = {
      {"", "unexpected end of input in the press count: 1 more byte(s) needed"},
      {"\xFB\x01"s, "unexpected end of input in the press count: 1 more byte(s) needed"},
      {"\xFE"s, "invalid integer marker 254 in the press count"},
      {"\x01\xFF"s, "invalid integer marker 255 in key"},
      {"\x01\x05"
       "ab"s,
       "unexpected end of input in key: 3 more byte(s) needed"},
      {"\x01\x01"
       "a\x01"
       "A\x00\x00"s,
       "unexpected end of input in timeMs: 6 more byte(s) needed"},
      {kOnePress.substr(0, kOnePress.size() - 1), "unexpected end of input in down: 1 more byte(s) needed"},
      {kOnePress.substr(0, kOnePress.size() - 1) + "\x02", "invalid value 2 for down, expected 0 or 1"},
      {"\x01\x01\xC3\x01"
       "A"s,
       "invalid UTF-8 in key"},
      // A count far larger than the data ends early without reserving room for it.
      {"\xFD\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x7F"s + kOnePress.substr(1),
       "unexpected end of input in key: 1 more byte(s) needed"},
  };
  for (const auto& c : cases) {
    // A headed file is binary whatever its name; the JSON form is never tried.
    EXPECT_EQ(error_of(kHeader + c.payload, "keyboard.json"), prefix + c.error) << testing::PrintToString(c.payload);
  }
  EXPECT_EQ(error_of(kHeader + R"({"presses": []})", "keyboard.json"),
            prefix + "unexpected end of input in key: 21 more byte(s) needed");
  // Extra bytes after the last record are ignored.
  auto extra = KeyboardEvents::from_bytes(kHeader + kOnePress + "garbage", "x");
  ASSERT_TRUE(extra);
  EXPECT_EQ(*extra, one_a());
}

TEST(KeyboardBin, HeaderlessAndLegacyForms) {
  const std::string json_prefix = "Failed to parse keyboard events legacy JSON: ";
  // Without a header only a path whose extension is exactly "bin" tries the payload.
  for (const char* path : {"keyboard.bin", "dir/x.bin", "a.b.bin", "seg/keyboard.bin/"}) {
    auto r = KeyboardEvents::from_bytes(kOnePress, path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(*r, one_a());
  }
  for (const char* path : {"keyboard.BIN", "keyboard.json", ".bin", "bin", "dir/.bin"}) {
    EXPECT_EQ(error_of(kOnePress, path), json_prefix + "invalid unicode code point at line 1 column 12") << path;
  }
  // Fewer than 6 bytes are never read as headed; an empty keyboard.bin fails as JSON.
  EXPECT_EQ(error_of("RXKB0", "k.json"), json_prefix + "expected value at line 1 column 1");
  EXPECT_EQ(error_of("", "keyboard.bin"), json_prefix + "EOF while parsing a value at line 1 column 0");

  const std::string legacy = R"({"presses": [{"key": "a", "keyCode": "A", "timeMs": 1500, "down": true}]})";
  for (const char* path : {"keyboard.json", "keyboard.bin"}) {
    auto r = KeyboardEvents::from_bytes(legacy + " \n\t", path);
    ASSERT_OK(r);
    EXPECT_EQ(*r, one_a());
  }
}

TEST(KeyboardJson, LegacyRecords) {
  using settings_test::error_of;
  using settings_test::read_ok;
  EXPECT_EQ(read_ok<KeyboardEvents>(R"({"presses": [["a", "A", 1500, true]], "extra": {"x": [1]}})"), one_a());
  EXPECT_EQ(read_ok<KeyboardEvents>(R"([[{"down": true, "timeMs": 1500.0, "keyCode": "A", "key": "a", "n": 1}]])"),
            one_a());
  const settings_test::ErrorCase cases[] = {
      {"{}", "missing field `presses` at line 1 column 2"},
      {"[]", "invalid length 0, expected struct KeyboardEvents with 1 element at line 1 column 2"},
      {R"({"presses": [{"key": "a", "keyCode": "A", "timeMs": 1}]})", "missing field `down` at line 1 column 54"},
      {R"({"presses": [{"key": "a", "keyCode": 65, "timeMs": 1, "down": true}]})",
       "invalid type: integer `65`, expected a string at line 1 column 39"},
      {R"({"presses": [["a", "A", 1]]})",
       "invalid length 3, expected struct KeyPressEvent with 4 elements at line 1 column 26"},
      {R"({"presses": [{"key": "a", "key": "b"}]})", "duplicate field `key` at line 1 column 31"},
      {R"({"presses": [["a", "A", 1, 1]]})", "invalid type: integer `1`, expected a boolean at line 1 column 28"},
      {R"({"presses": []} x)", "trailing characters at line 1 column 17"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<KeyboardEvents>(c.text), c.error) << c.text;
}

TEST(KeyboardFile, WriteThenLoadKeepsEveryBit) {
  TempFolder dir;
  const KeyboardEvents events{{
      {"a", "KeyA", 0.0, true},
      {"é", "Quote", -0.0, false},
      {"⌘ \u2603 \xF0\x9F\x98\x80", "", std::numeric_limits<double>::quiet_NaN(), true},
      {std::string(300, 'x'), "F5", -std::numeric_limits<double>::infinity(), false},
      {"", "Space", 1e308, true},
  }};
  const auto path = dir / "keyboard.bin";
  // An existing longer file is truncated.
  std::ofstream(path) << std::string(5000, 'z');
  ASSERT_TRUE(events.write_to_file(path));
  EXPECT_EQ(fs::file_size(path), events.to_bytes().value().size());
  auto loaded = KeyboardEvents::load_from_file(path);
  ASSERT_OK(loaded);
  ASSERT_EQ(loaded->presses.size(), events.presses.size());
  for (std::size_t i = 0; i < events.presses.size(); ++i) {
    const auto& a = events.presses[i];
    const auto& b = loaded->presses[i];
    EXPECT_EQ(a.key, b.key);
    EXPECT_EQ(a.key_code, b.key_code);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(a.time_ms), std::bit_cast<std::uint64_t>(b.time_ms)) << i;
    EXPECT_EQ(a.down, b.down);
  }
  ASSERT_TRUE(KeyboardEvents{}.write_to_file(path));
  EXPECT_EQ(fs::file_size(path), 7u);
}

// Text its reader would refuse is never encoded: the write fails and an
// existing file is left as it was.
TEST(KeyboardFile, TextThatIsNotUtf8IsNotWritten) {
  TempFolder dir;
  const auto path = dir / "keyboard.bin";
  ASSERT_TRUE(one_a().write_to_file(path));
  const std::string old = one_a().to_bytes().value();
  const std::pair<KeyboardEvents, const char*> cases[] = {
      {KeyboardEvents{{{"\xe9", "KeyE", 1.0, true}}}, "Failed to serialize keyboard events: invalid UTF-8 in key"},
      {KeyboardEvents{{{"a", "A", 1.0, true}, {"b", "\xc3(", 2.0, true}}},
       "Failed to serialize keyboard events: invalid UTF-8 in keyCode"},
  };
  for (const auto& [events, error] : cases) {
    auto bytes = events.to_bytes();
    ASSERT_FALSE(bytes) << error;
    EXPECT_EQ(bytes.error().display(), error);
    auto written = events.write_to_file(path);
    ASSERT_FALSE(written) << error;
    EXPECT_EQ(written.error().display(), error);
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), old);
  }
}

// The file is replaced as a whole through a temporary file: a write that
// fails half way keeps the old file, the old file's mode is kept and a link
// in its place is not written through.
TEST(KeyboardFile, WriteReplacesTheFileAsAWhole) {
  TempFolder dir;
  const auto path = dir / "keyboard.bin";
  auto slurp = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  auto others = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) {
      if (e.path() != path) names.push_back(e.path().filename().string());
    }
    return names;
  };
  ASSERT_TRUE(one_a().write_to_file(path));
  const std::string old = slurp(path);
  ASSERT_EQ(::chmod(path.c_str(), 0604), 0);

  KeyboardEvents big{{{std::string(4096, 'k'), "K", 0.0, true}}};
  auto failed = rix::testing::with_file_size_limit(1024, [&] { return big.write_to_file(path); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "Failed to write keyboard events file: File too large");
  EXPECT_EQ(slurp(path), old);
  EXPECT_TRUE(others().empty());

  ASSERT_TRUE(big.write_to_file(path));
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0604));
  EXPECT_TRUE(others().empty());

  const auto real = dir / "real.bin";
  fs::rename(path, real);
  fs::create_symlink(real, path);
  auto through_link = one_a().write_to_file(path);
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error().display(), "Failed to write keyboard events file: not a regular file");
  EXPECT_TRUE(fs::is_symlink(path));
  EXPECT_EQ(slurp(real), big.to_bytes().value());
}

TEST(KeyboardFile, WriteNeverRewritesTheOldFileInPlace) {
  TempFolder dir;
  const auto path = dir / "keyboard.bin";
  ASSERT_TRUE(one_a().write_to_file(path));
  fs::create_hard_link(path, dir / "old.bin");
  const KeyboardEvents two{{{"a", "A", 1.0, true}, {"a", "A", 2.0, false}}};
  ASSERT_TRUE(two.write_to_file(path));
  EXPECT_EQ(KeyboardEvents::load_from_file(dir / "old.bin").value(), one_a());
  EXPECT_EQ(KeyboardEvents::load_from_file(path).value(), two);
}

TEST(KeyboardFile, FileErrors) {
  TempFolder dir;
  auto missing = KeyboardEvents::load_from_file(dir / "none.bin");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Failed to open keyboard events file: No such file or directory");
  auto folder = KeyboardEvents::load_from_file(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().display(), "Failed to open keyboard events file: Is a directory");
  auto nul = KeyboardEvents::load_from_file(fs::path("a\0b.bin"s));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().display(), "Failed to open keyboard events file: file name contained an unexpected NUL byte");
  auto write = one_a().write_to_file(dir / "no-such-folder" / "keyboard.bin");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().display(), "Failed to write keyboard events file: No such file or directory");
  // A headed file cut anywhere fails with the payload message.
  const std::string full = one_a().to_bytes().value();
  for (std::size_t n = 6; n < full.size(); ++n) {
    std::ofstream(dir / "cut.bin", std::ios::binary | std::ios::trunc) << full.substr(0, n);
    auto r = KeyboardEvents::load_from_file(dir / "cut.bin");
    ASSERT_FALSE(r) << n;
    EXPECT_TRUE(r.error().display().starts_with("Failed to parse keyboard events binary payload: ")) << n;
  }
}
