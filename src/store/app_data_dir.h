#pragma once
// The application-data folder: settings, diagnostics and other state that
// outlives a run.

#include <filesystem>

namespace rix::rora::store {

// RIX_RORA_APP_DATA_DIR when it is set and not blank after trimming (used as
// given); otherwise $XDG_DATA_HOME/<bundle id> when XDG_DATA_HOME is an
// absolute path, else ~/.local/share/<bundle id>.
std::filesystem::path app_data_dir();

}  // namespace rix::rora::store
