// Lumivo. Until the application's own windows exist, the program starts its
// logging and diagnostics journal and prints the system diagnostics report as
// indented JSON.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "app_info.h"
#include "diagnostics/startup.h"
#include "rix/base/env.h"
#include "rix/recording/diagnostics/report.h"
#include "store/app_data_dir.h"

namespace {

// The user's recordings: RIX_RORA_RECORDINGS_DIR when set and not empty, else
// "recordings" in the application-data folder. None when the folder does not
// exist yet (a first run has no recordings to describe).
std::optional<std::filesystem::path> recordings_path() {
  std::filesystem::path path;
  if (auto v = rix::env::get("RIX_RORA_RECORDINGS_DIR"); v && !v->empty()) {
    path = *v;
  } else {
    path = rix::rora::store::app_data_dir() / "recordings";
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec)) return std::nullopt;
  return path;
}

}  // namespace

int main() {
  auto diagnostics = rix::rora::diagnostics::init();

  rix::recording::diagnostics::ReportInputs inputs;
  inputs.app_flavor = "rora";
  inputs.app_version = std::string(rix::rora::app_version());
  inputs.recordings_path = recordings_path();
  const auto report = rix::recording::diagnostics::collect_report(inputs);
  fmt::print("{}\n", rix::recording::diagnostics::report_json_text(report));
  return EXIT_SUCCESS;
}
