#include "diagnostics/bundle.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "diagnostics_test_support.h"

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using namespace rix::rora::diagnostics;
using rix::rora::testing::EnvGuard;
using rix::rora::testing::TempDir;

namespace {

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

}  // namespace

TEST(DiagnosticsBundleTest, SavesIntoTheAppDataFolderWithTwoSpaceIndent) {
  TempDir dir;
  EnvGuard env("RIX_RORA_APP_DATA_DIR", dir.path().string());
  EXPECT_EQ(diagnostics_dir(), dir.path() / "diagnostics");
  ordered_json report = {{"schemaVersion", 1}, {"system", {{"os", "Debian"}}}};
  auto first = save_report(report);
  ASSERT_TRUE(first.has_value()) << first.error().display();
  auto second = save_report(report);
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(*first, *second);
  EXPECT_EQ(first->parent_path(), dir.path() / "diagnostics");
  const std::string name = first->filename().string();
  EXPECT_TRUE(name.starts_with("rix-diagnostic-")) << name;
  EXPECT_NE(name.find(fmt::format("-{}-", ::getpid())), std::string::npos) << name;
  EXPECT_TRUE(name.ends_with(".json")) << name;
  std::ifstream in(*first);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, report.dump(2));
}

TEST(DiagnosticsBundleTest, KeepsTheFiveNewestReports) {
  TempDir dir;
  const fs::path folder = dir.path() / "diagnostics";
  fs::create_directories(folder);
  // Seven earlier reports: times in the name, one with a short time piece
  // (dated by its modification time, long ago), and files that are not reports.
  const char* earlier[] = {"rix-diagnostic-1700000001-10-0.json", "rix-diagnostic-1700000002-10-1.json",
                           "rix-diagnostic-1700000003-10-2.json", "rix-diagnostic-1700000004-10-3.json",
                           "rix-diagnostic-1700000004-10-4.json", "rix-diagnostic-+1700000005-9-0.json",
                           "rix-diagnostic-12-1-1.json"};
  for (const char* n : earlier) std::ofstream(folder / n) << "{}";
  fs::last_write_time(folder / "rix-diagnostic-12-1-1.json",
                      fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 30));
  std::ofstream(folder / "notes.txt") << "keep";
  fs::create_directory(folder / "rix-diagnostic-1800000000-1-1.json");  // a folder, not a report

  auto saved = save_report_in(folder, ordered_json{{"x", 1}});
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(names_in(folder),
            (std::set<std::string>{saved->filename().string(), "rix-diagnostic-+1700000005-9-0.json",
                                   "rix-diagnostic-1700000004-10-4.json", "rix-diagnostic-1700000004-10-3.json",
                                   "rix-diagnostic-1700000003-10-2.json", "notes.txt",
                                   "rix-diagnostic-1800000000-1-1.json"}));
}

TEST(DiagnosticsBundleTest, FailuresAreSentences) {
  TempDir dir;
  std::ofstream(dir.path() / "file") << "x";
  auto not_a_folder = save_report_in(dir.path() / "file" / "diagnostics", ordered_json::object());
  ASSERT_FALSE(not_a_folder.has_value());
  EXPECT_TRUE(not_a_folder.error().display().starts_with("Failed to create the diagnostics folder: "));

  auto bad_text = save_report_in(dir.path() / "d", ordered_json{{"bad", std::string("\xff\xfe")}});
  ASSERT_FALSE(bad_text.has_value());
  EXPECT_TRUE(bad_text.error().display().starts_with("Failed to serialize the report: "));
  EXPECT_TRUE(fs::is_empty(dir.path() / "d"));

  if (::geteuid() != 0) {  // root writes anywhere
    fs::permissions(dir.path() / "d", fs::perms::owner_read | fs::perms::owner_exec);
    auto unwritable = save_report_in(dir.path() / "d", ordered_json::object());
    ASSERT_FALSE(unwritable.has_value());
    EXPECT_TRUE(unwritable.error().display().starts_with("Failed to write ")) << unwritable.error().display();
  }
}

TEST(DiagnosticsBundleTest, SummaryOfAReport) {
  const ordered_json report = ordered_json::parse(R"({
    "permissions": {"screen": "granted"},
    "cameras": [{"displayName": "Cam A"}, {"name": "no display name"}, {"displayName": 5}, "x", {"displayName": "Cam B"}],
    "microphones": {"name": "not a list"},
    "system": {"os": "Debian 12"}
  })");
  EXPECT_EQ(
      summarize_report(report).dump(),
      R"({"system":{"os":"Debian 12"},"cameras":["Cam A","Cam B"],"microphones":[],"permissions":{"screen":"granted"}})");
  const char* empty = R"({"system":null,"cameras":[],"microphones":[],"permissions":null})";
  EXPECT_EQ(summarize_report(ordered_json::object()).dump(), empty);
  EXPECT_EQ(summarize_report(ordered_json::array({1, 2})).dump(), empty);
  EXPECT_EQ(summarize_report(nullptr).dump(), empty);
}
