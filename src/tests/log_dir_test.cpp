// The log folder, the parent operation and the start-up of logging and the
// diagnostics journal, on real files in a temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app_info.h"
#include "diagnostics/log_dir.h"
#include "diagnostics/startup.h"
#include "diagnostics_test_support.h"
#include "rix/log/capture.h"

namespace rix::rora::diagnostics {
namespace {

namespace fs = std::filesystem;
namespace od = utils::operation_diagnostics;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

class Startup : public ::testing::Test {
 protected:
  void SetUp() override { od::testing::reset(); }
  void TearDown() override { od::testing::reset(); }
  testing::TempDir tmp_;
  const fs::path& dir_ = tmp_.path();
};

TEST_F(Startup, LogFolderFollowsTheOverrideThenXdgStateThenHome) {
  const std::string bundle(kBundleId);
  const struct {
    std::optional<std::string> override_dir, state, home;
    std::string want;
  } cases[] = {
      {"/var/tmp/logs", "/state", "/home/u", "/var/tmp/logs"},
      {"  /var/tmp/spaced logs ", "/state", "/home/u", "  /var/tmp/spaced logs "},
      {"   ", "/state", "/home/u", "/state/" + bundle + "/logs"},
      {"", "/state", "/home/u", "/state/" + bundle + "/logs"},
      {"/bad\xff", "/state", "/home/u", "/state/" + bundle + "/logs"},
      {std::nullopt, "relative/state", "/home/u", "/home/u/.local/state/" + bundle + "/logs"},
      {std::nullopt, std::nullopt, "/home/u", "/home/u/.local/state/" + bundle + "/logs"},
  };
  for (const auto& c : cases) {
    testing::EnvGuard dir("RIX_RORA_LOG_DIR", c.override_dir);
    testing::EnvGuard state("XDG_STATE_HOME", c.state);
    testing::EnvGuard home("HOME", c.home);
    EXPECT_EQ(log_dir(), fs::path(c.want)) << c.want;
  }
  EXPECT_EQ(journal_current_path("/l", kLogFileName), fs::path("/l/rix-rora.log.diagnostic-current.jsonl"));
  EXPECT_EQ(journal_previous_path("/l", kLogFileName), fs::path("/l/rix-rora.log.diagnostic-previous.jsonl"));
}

TEST_F(Startup, ParentOperationComesOnlyFromAShortValidObject) {
  const std::string good = R"({"session":1766000000123,"process":4242,"sequence":7})";
  std::string at_limit = good;
  at_limit.resize(160, ' ');
  std::string over_limit = good;
  over_limit.resize(161, ' ');
  const std::optional<od::OperationId> none;
  const od::OperationId want{1766000000123, 4242, 7};
  const struct {
    std::optional<std::string> value;
    std::optional<od::OperationId> want;
  } cases[] = {
      {good, want},
      {at_limit, want},
      {over_limit, none},
      {good + " trailing", none},
      {R"({"session":1,"process":2,"sequence":"3"})", none},
      {"{\"session\":1,\"process\":2,\"sequence\":3,\"x\":\"\xff\"}", none},
      {std::nullopt, none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_parent(c.value ? std::optional<std::string_view>(*c.value) : std::nullopt), c.want)
        << c.value.value_or("(unset)");
  }
}

TEST_F(Startup, LogLinesAndJournalRecordsReachTheirOwnFiles) {
  const auto logs = dir_ / "nested" / "logs";
  testing::EnvGuard dir("RIX_RORA_LOG_DIR", logs.string());
  testing::EnvGuard parent("RIX_DIAGNOSTIC_PARENT", R"({"session":11,"process":22,"sequence":33})");
  {
    auto d = init({.console = false});
    ASSERT_TRUE(d.logging_to_file());
    EXPECT_EQ(d.log_file(), logs / "rix-rora.log");
    rix::log::info("rix_rora::diagnostics", "Started for the test", {{"n", 1}});
    od::Operation::start("studio_recording").finish(od::Outcome::ReturnedOk);
    d.flush();
    const auto snap = od::snapshot();
    EXPECT_TRUE(snap.journal_sink_installed);
    EXPECT_EQ(snap.logger_dropped_messages, 0u);
  }
  const auto log = read_file(logs / "rix-rora.log");
  EXPECT_NE(log.find("Started for the test n=1"), std::string::npos) << log;
  EXPECT_EQ(log.find("RIX_DIAGNOSTIC"), std::string::npos);

  const auto journal = lines_of(read_file(logs / "rix-rora.log.diagnostic-current.jsonl"));
  ASSERT_EQ(journal.size(), 2u);
  const auto r = nlohmann::ordered_json::parse(journal[1].substr(15));
  EXPECT_EQ(r["parentOperationId"], (nlohmann::ordered_json{{"session", 11}, {"process", 22}, {"sequence", 33}}));
  EXPECT_EQ(r["app"]["flavor"], "rora");
  EXPECT_EQ(r["app"]["version"], std::string(app_version()));
  EXPECT_EQ(r["outcome"], "returned_ok");
  EXPECT_EQ(r["operationId"]["session"], *od::session());
}

TEST_F(Startup, ASymlinkedLogFileLeavesTheProcessOnTheConsole) {
  std::ofstream(dir_ / "victim") << "keep";
  fs::create_symlink(dir_ / "victim", dir_ / "rix-rora.log");
  testing::EnvGuard dir("RIX_RORA_LOG_DIR", dir_.string());
  rix::log::ScopedCapture cap;
  auto d = init({.console = false});
  EXPECT_FALSE(d.logging_to_file());
  EXPECT_TRUE(cap->find("Could not open the log file; logging to the console only"));
  EXPECT_FALSE(od::sink_installed());
  EXPECT_FALSE(od::snapshot().logger_dropped_messages);
  od::Operation::start("export").finish(od::Outcome::ReturnedOk);
  EXPECT_EQ(read_file(dir_ / "victim"), "keep");
  EXPECT_FALSE(fs::exists(dir_ / "rix-rora.log.diagnostic-current.jsonl"));
}

TEST_F(Startup, AStalledWriterDropsAndCountsWithoutBlockingTheCaller) {
  auto log = utils::diagnostic_writer::LogFile::open(dir_ / "rix-rora.log");
  ASSERT_TRUE(log);
  od::install_session(5);  // a value already set is kept
  const auto routing = start_journal(dir_, kLogFileName, app_identity(), *log, /*queue_capacity=*/4);
  EXPECT_EQ(od::session(), 5u);
  routing->writer->pause_for_test();
  for (int i = 0; i < 10; ++i) od::Operation::start("pipeline_task").finish(od::Outcome::ReturnedOk);
  // Every call above returned with the writer stalled: 4 lines queued, 16 lost.
  EXPECT_EQ(od::snapshot().logger_dropped_messages, 16u);
  EXPECT_NE(od::to_json(od::snapshot()).find(R"("loggerDroppedMessages":16)"), std::string::npos);
  routing->writer->resume_for_test();
  routing->writer->flush();
  EXPECT_EQ(lines_of(read_file(dir_ / "rix-rora.log.diagnostic-current.jsonl")).size(), 4u);
}

}  // namespace
}  // namespace rix::rora::diagnostics
