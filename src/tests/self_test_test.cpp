#include "diagnostics/self_test.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "diagnostics_test_support.h"

namespace fs = std::filesystem;
using namespace rix::rora::diagnostics;
using namespace std::chrono_literals;
using rix::rora::testing::EnvGuard;
using rix::rora::testing::TempDir;

namespace {

const fs::path kScripts = fs::path(RIX_TEST_DATA_DIR) / "selftest";
constexpr SelfTestLimits kFast{std::chrono::milliseconds(5)};

struct Recorded {
  std::vector<std::pair<std::string, std::optional<std::string>>> stages;
  ProgressReceiver receiver() {
    return [this](const std::string& s, const std::optional<std::string>& m) { stages.emplace_back(s, m); };
  }
};

}  // namespace

TEST(SelfTestTest, StageMessages) {
  struct Case {
    const char* stage;
    std::optional<std::string_view> mode;
    const char* text;
  };
  const Case cases[] = {
      {"starting", "studio", "Starting the diagnostic..."},
      {"collecting", "studio", "Preparing the studio test..."},
      {"recording", "instant", "Recording the instant test..."},
      {"recording", "both", "Recording the test..."},
      {"recording", std::nullopt, "Recording the test..."},
      {"pattern-run", "studio", "Playing the test pattern studio..."},
      {"remuxing", "instant", "Finalizing the instant recording..."},
      {"analyzing", std::nullopt, "Analyzing the recording..."},
      {"exporting", "studio", "Exporting the studio recording..."},
      {"done", "studio", "Wrapping up the sync test..."},
      {"cancelling", std::nullopt, "Cancelling..."},
      {"collecting-report", std::nullopt, "Collecting system information..."},
      {"warming-up", std::nullopt, "warming-up..."},
      {"warming-up", "studio", "warming-up..."},
      {"", std::nullopt, "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(stage_message(c.stage, c.mode), c.text) << c.stage;
}

// The installed layout: the program in bin/, its helper programs in
// libexec/lumivo/ (as installed by CMake); in a build tree they sit beside it.
TEST(SelfTestTest, FindsTheExecutableFromTheEnvironmentOrBesideTheApp) {
  EXPECT_EQ(helper_folder_from_program(), fs::path("../libexec/lumivo"));
  TempDir dir;
  const fs::path app_dir = dir.path() / "bin";
  const fs::path helpers = app_dir / helper_folder_from_program();
  fs::create_directories(app_dir);
  fs::create_directories(helpers);
  const fs::path app = app_dir / "lumivo";
  // Places and names of another platform's application bundle are not tried.
  for (const char* other : {"Resources", "MacOS"}) {
    fs::create_directories(dir.path() / other);
    std::ofstream(dir.path() / other / "rix-exporter") << "x";
  }
  std::ofstream(app_dir / "rix-exporter-x86_64-apple-darwin") << "x";

  {
    EnvGuard env("RIX_RORA_SELFTEST_BIN", std::nullopt);
    EXPECT_EQ(find_self_test_executable(app), std::nullopt);
    std::ofstream(helpers / "rix") << "x";
    EXPECT_EQ(find_self_test_executable(app), helpers / "rix");
    std::ofstream(helpers / "rix-exporter") << "x";
    EXPECT_EQ(find_self_test_executable(app), helpers / "rix-exporter");
    std::ofstream(app_dir / "rix") << "x";
    EXPECT_EQ(find_self_test_executable(app), app_dir / "rix");
    std::ofstream(app_dir / "rix-exporter") << "x";
    EXPECT_EQ(find_self_test_executable(app), app_dir / "rix-exporter");
    EXPECT_EQ(find_self_test_executable(std::nullopt), std::nullopt);
  }
  {
    // A folder is not an executable, and nothing else is tried then.
    EnvGuard env("RIX_RORA_SELFTEST_BIN", dir.path().string());
    EXPECT_EQ(find_self_test_executable(app), std::nullopt);
  }
  {
    EnvGuard env("RIX_RORA_SELFTEST_BIN", (kScripts / "silent_exit.sh").string());
    EXPECT_EQ(find_self_test_executable(app), kScripts / "silent_exit.sh");
  }
  {
    EnvGuard env("RIX_RORA_SELFTEST_BIN", "");
    EXPECT_EQ(find_self_test_executable(app), app_dir / "rix-exporter");
  }
}

TEST(SelfTestTest, ReportWinsOverExitStatusAndNoiseIsIgnored) {
  Recorded rec;
  std::atomic<bool> cancel{false};
  auto result = run_self_test(kScripts / "report_then_exit_1.sh", {20, SelfTestMode::Studio, true}, cancel,
                              rec.receiver(), kFast);
  ASSERT_TRUE(result.has_value()) << result.error().display();
  const std::vector<std::string> expected_args = {"selftest", "av-sync", "--progress-json", "--discard-recordings",
                                                  "--mode",   "studio",  "--duration",      "20",
                                                  "--mic"};
  EXPECT_EQ((*result)["args"].get<std::vector<std::string>>(), expected_args);
  using Stage = std::pair<std::string, std::optional<std::string>>;
  EXPECT_EQ(
      rec.stages,
      (std::vector<Stage>{
          {"starting", std::nullopt}, {"recording", "studio"}, {"analyzing", std::nullopt}, {"done", std::nullopt}}));
}

TEST(SelfTestTest, ArgumentsWithoutMicrophone) {
  std::atomic<bool> cancel{false};
  auto result = run_self_test(kScripts / "report_then_exit_1.sh", {5, SelfTestMode::Both, false}, cancel, {}, kFast);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ((*result)["args"].back(), "5");
  EXPECT_EQ((*result)["args"][5], "both");
}

TEST(SelfTestTest, FailureJoinsExitStatusLastErrorAndStandardError) {
  std::atomic<bool> cancel{false};
  auto result = run_self_test(kScripts / "errors_and_stderr.sh", {}, cancel, {}, kFast);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "The self-test exited with exit code 2\nsecond failure\nword");
}

TEST(SelfTestTest, SilentExitGivesOnlyTheStatus) {
  std::atomic<bool> cancel{false};
  auto result = run_self_test(kScripts / "silent_exit.sh", {}, cancel, {}, kFast);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "The self-test exited with exit code 3");
}

TEST(SelfTestTest, StartFailures) {
  std::atomic<bool> cancel{false};
  const fs::path missing = kScripts / "no-such-self-test";
  auto result = run_self_test(missing, {}, cancel, {}, kFast);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "Failed to start " + missing.string() + ": No such file or directory");

  cancel = true;
  auto cancelled = run_self_test(kScripts / "silent_exit.sh", {}, cancel, {}, kFast);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().display(), "The diagnostic was cancelled.");
}

TEST(SelfTestTest, CancelKillsAHangingChildEvenAfterAReport) {
  struct Case {
    const char* script;
    bool progress;  // it reports a stage, which cancels; otherwise another thread cancels
  } cases[] = {
      {"hang.sh", true},
      {"closes_stdout_then_hangs.sh", false},
      // The child is gone; what it left behind still holds standard error.
      {"leaves_helper_on_stderr.sh", false},
  };
  for (const auto& c : cases) {
    std::atomic<bool> cancel{false};
    const auto started = std::chrono::steady_clock::now();
    std::thread canceller;
    ProgressReceiver on_stage = [&](const std::string&, const std::optional<std::string>&) { cancel = true; };
    if (!c.progress) {
      canceller = std::thread([&] {
        std::this_thread::sleep_for(200ms);
        cancel = true;
      });
    }
    auto result = run_self_test(kScripts / c.script, {}, cancel, on_stage, kFast);
    if (canceller.joinable()) canceller.join();
    ASSERT_FALSE(result.has_value()) << c.script;
    EXPECT_EQ(result.error().display(), "The diagnostic was cancelled.") << c.script;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << c.script;
  }
}

// What a child writes is kept within bounds: a progress line over 1 MiB is
// skipped whole (the lines after it still count), and of standard error only
// the last 1 MiB is kept, from its first line start.
TEST(SelfTestTest, OversizedOutputIsBounded) {
  std::atomic<bool> cancel{false};
  Recorded rec;
  auto result = run_self_test(kScripts / "floods_output.sh", {}, cancel, rec.receiver(), kFast);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "The self-test exited with exit code 4\nbefore the long line\nlast words");
  using Stage = std::pair<std::string, std::optional<std::string>>;
  EXPECT_EQ(rec.stages, (std::vector<Stage>{{"after-the-long-line", std::nullopt}}));
}
