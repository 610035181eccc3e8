#pragma once
// The audio/video sync self-test run from the diagnostics page: finding the
// self-test executable, running it as a child process, following its progress
// lines and turning progress stages into status sentences.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "rix/base/error.h"

namespace rix::rora::diagnostics {

enum class SelfTestMode { Studio, Instant, Both };
std::string_view mode_name(SelfTestMode mode);  // "studio", "instant", "both"

struct SelfTestOptions {
  std::uint64_t duration = 20;  // seconds
  SelfTestMode mode = SelfTestMode::Both;
  bool mic = false;
};

// The status sentence of a progress stage, e.g. ("recording", "studio") ->
// "Recording the studio test...". Unknown stages read as the stage and "...".
std::string stage_message(std::string_view stage, std::optional<std::string_view> mode);

// The file names tried in each folder, in order.
inline constexpr std::string_view kSelfTestNames[] = {"rix-exporter", "rix"};

// Where the installed helper programs live, relative to the program's own
// folder: the install rules put the program in bin/ and its helpers in
// libexec/lumivo/, so "../libexec/lumivo" unless the install folders were
// configured otherwise.
std::filesystem::path helper_folder_from_program();

// RIX_RORA_SELFTEST_BIN when set and not empty (only if it is a regular file;
// nothing else is tried then); otherwise the first regular file among the
// names above in the running executable's folder (a build tree puts the
// helpers there), then in the helper folder above.
std::optional<std::filesystem::path> find_self_test_executable();
// The same, with the running executable's path given (nullopt: unknown).
std::optional<std::filesystem::path> find_self_test_executable(const std::optional<std::filesystem::path>& running);

using ProgressReceiver = std::function<void(const std::string& stage, const std::optional<std::string>& mode)>;

struct SelfTestLimits {
  // How often the watchdog looks at the cancel flag.
  std::chrono::milliseconds watchdog_interval{100};
};

// Runs the self-test and returns its report, or a failure sentence:
// "The diagnostic was cancelled.", "Failed to start {}: {}", or the exit
// status, the last reported error and the child's standard error, one a line.
// Blocks while the child runs and until its standard error ends; setting
// `cancel` from any thread kills the child (and anything it started in its
// process group) and returns within about one watchdog interval, even when
// something the child left behind still holds its output. Of standard error
// the last 1 MiB is kept; a progress line over 1 MiB is skipped.
Result<nlohmann::ordered_json> run_self_test(const std::filesystem::path& executable, const SelfTestOptions& options,
                                             const std::atomic<bool>& cancel, const ProgressReceiver& progress,
                                             SelfTestLimits limits = {});

}  // namespace rix::rora::diagnostics
