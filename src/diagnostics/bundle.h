#pragma once
// Stored diagnostic reports: written as JSON files into the diagnostics
// folder of the application-data folder, keeping the five newest, and the
// short summary of a report's system section shown on the diagnostics page.

#include <filesystem>

#include <nlohmann/json.hpp>

#include "rix/base/error.h"

namespace rix::rora::diagnostics {

inline constexpr std::size_t kKeptReports = 5;

// "<app data>/diagnostics".
std::filesystem::path diagnostics_dir();

// Writes the report as "rix-diagnostic-{unix seconds}-{pid}-{n}.json" (two
// spaces of indentation) into the diagnostics folder, creating it, then
// deletes all but the five newest reports there. Returns the new file's path
// or a failure sentence.
Result<std::filesystem::path> save_report(const nlohmann::ordered_json& report);
// The same into a given folder.
Result<std::filesystem::path> save_report_in(const std::filesystem::path& folder, const nlohmann::ordered_json& report);

// {"system", "cameras": [displayName...], "microphones": [name...], "permissions"}
// from a stored report; missing members read as null or empty lists.
nlohmann::ordered_json summarize_report(const nlohmann::ordered_json& report);

}  // namespace rix::rora::diagnostics
