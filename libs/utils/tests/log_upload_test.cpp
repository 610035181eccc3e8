#include "rix/utils/log_upload.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "rix/test_support/temp_folder.h"

namespace fs = std::filesystem;
using namespace rix::utils::log_upload;
using rix::testing::TempFolder;

namespace {

void write_file(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// Numbered lines of 10 bytes ("000000001\n"...) up to `size` bytes.
std::string numbered_lines(std::size_t size) {
  std::string out;
  for (std::size_t i = 0; out.size() < size; ++i) out += fmt::format("{:09}\n", i);
  out.resize(size);
  return out;
}

}  // namespace

TEST(LogUploadCollectTest, TwoNewestDatedFilesShareTheBudget) {
  TempFolder dir;
  write_file(dir / "rix-rora.log", "current\n");
  write_file(dir / "rix-rora.log.2024-05-01", numbered_lines(300'000));
  write_file(dir / "rix-rora.log.2024-05-02", numbered_lines(300'000));
  const LogBundle bundle = collect(dir.path(), "rix-rora.log");
  ASSERT_EQ(bundle.files.size(), 2u);
  EXPECT_EQ(bundle.files[0].name, "rix-rora.log.2024-05-02");
  EXPECT_EQ(bundle.files[1].name, "rix-rora.log.2024-05-01");
  for (const auto& f : bundle.files) {
    EXPECT_EQ(f.original_bytes, 300'000u);
    EXPECT_EQ(f.bytes_read, 262'144u);
    EXPECT_TRUE(f.truncated);
    EXPECT_TRUE(f.readable);
  }
  EXPECT_EQ(bundle.text.find("current"), std::string::npos);
  EXPECT_LT(bundle.text.find("--- rix-rora.log.2024-05-02 ---"), bundle.text.find("--- rix-rora.log.2024-05-01 ---"));
  EXPECT_EQ(bundle.logs_end, bundle.text.size());
  EXPECT_EQ(bundle.directory_entries_scanned, 3u);
  EXPECT_TRUE(bundle.directory_available);
}

TEST(LogUploadCollectTest, OneSmallLogFile) {
  TempFolder dir;
  const std::string content = numbered_lines(100);
  write_file(dir / "rix-rora.log", content);
  const LogBundle bundle = collect(dir.path(), "rix-rora.log");
  EXPECT_EQ(bundle.text, "\n--- rix-rora.log ---\n" + content);
  EXPECT_EQ(bundle.logs_end, bundle.text.size());
  ASSERT_EQ(bundle.files.size(), 1u);
  EXPECT_EQ(bundle.files[0], (LogFileCoverage{"rix-rora.log", 100, 100, false, true}));
}

TEST(LogUploadCollectTest, LargeFileStartsAtALineAfterTheBudget) {
  TempFolder dir;
  std::string content = numbered_lines(600'000);
  write_file(dir / "rix-rora.log", content);
  const LogBundle bundle = collect(dir.path(), "rix-rora.log");
  ASSERT_EQ(bundle.files.size(), 1u);
  EXPECT_EQ(bundle.files[0], (LogFileCoverage{"rix-rora.log", 600'000, 524'288, true, true}));
  // Reading starts at 75,712, inside line 7571; the text starts at line 7572.
  const std::string expected_start = "\n--- rix-rora.log ---\n[Earlier log bytes omitted]\n000007572\n";
  EXPECT_EQ(bundle.text.substr(0, expected_start.size()), expected_start);
  EXPECT_TRUE(bundle.text.ends_with(content.substr(content.size() - 20)));
  const auto coverage = bundle.coverage_json().dump();
  EXPECT_EQ(coverage, R"({"files":[{"name":"rix-rora.log","originalBytes":600000,"bytesRead":524288,)"
                      R"("truncated":true,"readable":true}],"directoryEntriesScanned":1,"directoryAvailable":true})");
}

TEST(LogUploadCollectTest, OnlyExactNamesThatAreRegularFilesAreCandidates) {
  TempFolder dir;
  write_file(dir / "rix-rora.log.old", "x\n");
  write_file(dir / "rix-rora.logs", "x\n");
  write_file(dir / "other.log", "x\n");
  write_file(dir / "target", "secret\n");
  fs::create_symlink(dir / "target", dir / "rix-rora.log.1");
  fs::create_directory(dir / "rix-rora.log.2");
  fs::create_symlink(dir / "target", dir / "rix-rora.log.diagnostic-current.jsonl");
  const LogBundle bundle = collect(dir.path(), "rix-rora.log");
  EXPECT_EQ(bundle.text, std::string(kNoLogFiles));
  EXPECT_TRUE(bundle.files.empty());
  EXPECT_EQ(bundle.directory_entries_scanned, 7u);
}

TEST(LogUploadCollectTest, EmptyMissingAndJournalOnlyFolders) {
  TempFolder dir;
  const LogBundle empty = collect(dir.path(), "rix-rora.log");
  EXPECT_EQ(empty.text, "No matching log files were found.\n");
  EXPECT_EQ(empty.logs_end, 0u);
  EXPECT_TRUE(empty.directory_available);

  const LogBundle missing = collect(dir / "missing", "rix-rora.log");
  EXPECT_EQ(missing.text, "Log directory is unavailable.\n");
  EXPECT_FALSE(missing.directory_available);
  EXPECT_EQ(missing.coverage_json().dump(), R"({"files":[],"directoryEntriesScanned":0,"directoryAvailable":false})");

  write_file(dir / "rix-rora.log.diagnostic-current.jsonl", "{\"c\":1}\n");
  write_file(dir / "rix-rora.log.diagnostic-previous.jsonl", "{\"p\":1}\n");
  const LogBundle journals = collect(dir.path(), "rix-rora.log");
  EXPECT_EQ(journals.text,
            "\n--- rix-rora.log.diagnostic-previous.jsonl ---\n{\"p\":1}\n"
            "\n--- rix-rora.log.diagnostic-current.jsonl ---\n{\"c\":1}\n");
  EXPECT_EQ(journals.logs_end, 0u);

  write_file(dir / "rix-rora.log", "log\n");
  const LogBundle both = collect(dir.path(), "rix-rora.log");
  EXPECT_EQ(both.logs_end, std::string("\n--- rix-rora.log ---\nlog\n").size());
  ASSERT_EQ(both.files.size(), 3u);
}

TEST(LogUploadCollectTest, InvalidUtf8IsReplaced) {
  TempFolder dir;
  write_file(dir / "rix-rora.log", "ok \xff\xfe end \xe2\x82 x \xf0\x9f\x98\x80\n");
  const LogBundle bundle = collect(dir.path(), "rix-rora.log");
  EXPECT_EQ(bundle.text, "\n--- rix-rora.log ---\nok \xEF\xBF\xBD\xEF\xBF\xBD end \xEF\xBF\xBD x \xf0\x9f\x98\x80\n");
}

TEST(LogUploadCollectTest, UnreadableFileIsMarkedUnavailable) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TempFolder dir;
  write_file(dir / "rix-rora.log", "secret\n");
  fs::permissions(dir / "rix-rora.log", fs::perms::none);
  const LogBundle bundle = collect(dir.path(), "rix-rora.log");
  EXPECT_EQ(bundle.text, "\n--- rix-rora.log: unavailable ---\n");
  ASSERT_EQ(bundle.files.size(), 1u);
  EXPECT_EQ(bundle.files[0], (LogFileCoverage{"rix-rora.log", 0, 0, false, false}));
}

TEST(LogUploadBoundTailTest, Cases) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t limit;
    std::string expected;
    std::size_t removed;
  };
  const std::string lines = numbered_lines(1000);
  const std::string no_lf(1000, 'a');
  const Case cases[] = {
      {"fits", "abc\n", 4, "abc\n", 0},
      // keep 451: starts at byte 549, inside line 54; line 55 starts at 550.
      {"cut at a line", lines, 500, std::string(kTailCutMarker) + lines.substr(550), 550},
      {"limit below the marker", lines, 40, "", 1000},
      {"no line feed in the tail", no_lf, 500, std::string(kTailCutMarker), 1000},
      // keep 3: the start lands inside "é" and moves past it, onto the line feed.
      {"character boundary", std::string(60, 'a') + "\n\xc3\xa9\nz", 52, std::string(kTailCutMarker) + "z", 64},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(bound_tail(text, c.limit), c.removed) << c.name;
    EXPECT_EQ(text, c.expected) << c.name;
  }
  std::string text = lines;
  bound_tail(text, 500);
  EXPECT_LE(text.size() - kTailCutMarker.size(), 450u);
}
