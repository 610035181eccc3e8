// The journal file pair and the routing writer, on real files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "rix/utils/diagnostic_writer.h"

namespace rix::utils::diagnostic_writer {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& content) { std::ofstream(p, std::ios::binary) << content; }

std::string record(std::size_t n) {
  std::string r = "RIX_DIAGNOSTIC {}";
  r.resize(n - 1, ' ');
  return r + "\n";
}

class DiagnosticJournal : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("journal-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path current() const { return dir_ / "rix-rora.log.diagnostic-current.jsonl"; }
  fs::path previous() const { return dir_ / "rix-rora.log.diagnostic-previous.jsonl"; }
  Journal journal() const { return Journal(current(), previous()); }

  fs::path dir_;
};

TEST_F(DiagnosticJournal, RecordsUpTo4096BytesAreWrittenLongerOnesRefused) {
  auto j = journal();
  ASSERT_EQ(j.write(record(4096)), 4096u);
  const auto refused = j.write(record(4097));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Diagnostic record exceeded its size limit");
  EXPECT_FALSE(j.disabled());
  ASSERT_EQ(j.write(record(20)), 20u);
  EXPECT_EQ(read_file(current()), record(4096) + record(20));
  struct stat st {};
  ASSERT_EQ(::stat(current().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DiagnosticJournal, RotatesBeforeAWriteWouldPassTheThreshold) {
  const std::string old(2'249'990, 'o');
  write_file(current(), old);
  write_file(previous(), "older run\n");
  auto j = journal();
  ASSERT_EQ(j.write(record(20)), 20u);
  // Reopening a non-empty file appended one line feed before rotation.
  EXPECT_EQ(read_file(previous()), old + "\n");
  EXPECT_EQ(read_file(current()), record(20));
  EXPECT_EQ(j.size(), 20u);
}

TEST_F(DiagnosticJournal, ReopeningANonEmptyFileStartsANewLine) {
  write_file(current(), "RIX_DIAGNOSTIC {\"cut\":");
  auto j = journal();
  ASSERT_TRUE(j.write(record(30)));
  EXPECT_EQ(read_file(current()), "RIX_DIAGNOSTIC {\"cut\":\n" + record(30));
  EXPECT_FALSE(fs::exists(previous()));
}

TEST_F(DiagnosticJournal, AnythingButARegularFileDisablesTheJournal) {
  write_file(dir_ / "target", "");
  struct Case {
    const char* name;
    void (*make)(const fs::path& cur, const fs::path& dir);
  } cases[] = {
      {"symlink", [](const fs::path& cur, const fs::path& dir) { fs::create_symlink(dir / "target", cur); }},
      {"dangling symlink", [](const fs::path& cur, const fs::path& dir) { fs::create_symlink(dir / "nowhere", cur); }},
      {"folder", [](const fs::path& cur, const fs::path&) { fs::create_directory(cur); }},
  };
  for (const auto& c : cases) {
    fs::remove_all(current());
    c.make(current(), dir_);
    auto j = journal();
    const auto r = j.write(record(20));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), "Diagnostic destination is not a regular file") << c.name;
    EXPECT_TRUE(j.disabled());
    EXPECT_EQ(j.write(record(20)).error().message(), "Diagnostic journal is unavailable") << c.name;
    EXPECT_EQ(read_file(dir_ / "target"), "") << c.name;
    EXPECT_FALSE(fs::exists(dir_ / "nowhere")) << c.name;
  }
}

TEST_F(DiagnosticJournal, APreviousPathThatIsAFolderFailsTheRotation) {
  write_file(current(), std::string(2'249'999, 'o'));
  fs::create_directory(previous());
  auto j = journal();
  const auto r = j.write(record(20));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Diagnostic destination is not a regular file");
  EXPECT_TRUE(j.disabled());
  EXPECT_TRUE(fs::is_directory(previous()));
}

TEST_F(DiagnosticJournal, RoutingSendsJournalLinesToTheJournalAndTheRestToTheLog) {
  auto log = LogFile::open(dir_ / "rix-rora.log");
  ASSERT_TRUE(log);
  LogJournalWriter w(*log, journal());
  const auto failures = write_failures();
  EXPECT_EQ(w.write("2026-12-17T19:22:50.123456Z  INFO t: hello\n"), 43u);
  EXPECT_EQ(w.write(record(100)), 100u);
  EXPECT_EQ(w.write("RIX_DIAGNOSTIC\n"), 15u);  // no space: not a journal record
  EXPECT_EQ(w.write(record(4097)), 4097u);      // too long: dropped and counted
  EXPECT_EQ(write_failures(), failures + 1);
  EXPECT_EQ(read_file(dir_ / "rix-rora.log"), "2026-12-17T19:22:50.123456Z  INFO t: hello\nRIX_DIAGNOSTIC\n");
  EXPECT_EQ(read_file(current()), record(100));
  EXPECT_FALSE(w.journal().disabled());
}

TEST_F(DiagnosticJournal, ABrokenJournalIsCountedWhileLogLinesStillArrive) {
  fs::create_symlink(dir_ / "elsewhere", current());
  auto log = LogFile::open(dir_ / "rix-rora.log");
  ASSERT_TRUE(log);
  LogJournalWriter w(*log, journal());
  const auto failures = write_failures();
  EXPECT_EQ(w.write(record(50)), 50u);
  EXPECT_EQ(w.write(record(50)), 50u);
  EXPECT_EQ(w.write("still logging\n"), 14u);
  EXPECT_EQ(write_failures(), failures + 2);
  EXPECT_TRUE(w.journal().disabled());
  EXPECT_EQ(read_file(dir_ / "rix-rora.log"), "still logging\n");
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));
}

TEST_F(DiagnosticJournal, TheLogFileIsNeverOpenedThroughASymbolicLink) {
  write_file(dir_ / "victim", "keep");
  fs::create_symlink(dir_ / "victim", dir_ / "rix-rora.log");
  EXPECT_FALSE(LogFile::open(dir_ / "rix-rora.log"));
  EXPECT_EQ(read_file(dir_ / "victim"), "keep");
}

}  // namespace
}  // namespace rix::utils::diagnostic_writer
