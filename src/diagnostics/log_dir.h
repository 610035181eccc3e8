#pragma once
// Where the application's logs live, and the names of the files there.

#include <filesystem>
#include <string>
#include <string_view>

namespace rix::rora::diagnostics {

inline constexpr std::string_view kLogFileName = "rix-rora.log";

// The log folder, computed afresh at each call:
// - RIX_RORA_LOG_DIR when it is set, valid UTF-8 and not blank (its value is
//   used untrimmed);
// - otherwise $XDG_STATE_HOME/<bundle id>/logs when XDG_STATE_HOME is an
//   absolute path;
// - otherwise <home>/.local/state/<bundle id>/logs, where home is $HOME or the
//   user database's entry, and "." when neither is known.
std::filesystem::path log_dir();

// The journal file pair beside a log file: its name followed by
// ".diagnostic-current.jsonl" and ".diagnostic-previous.jsonl".
std::filesystem::path journal_current_path(const std::filesystem::path& folder, std::string_view log_file_name);
std::filesystem::path journal_previous_path(const std::filesystem::path& folder, std::string_view log_file_name);

}  // namespace rix::rora::diagnostics
