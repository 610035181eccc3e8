#pragma once
// Where the `rix-muxer` executable is: named by RIX_MUXER_BIN (an absolute
// path; a set variable is never bypassed), else beside this program's own
// executable, else in the installed helper folder relative to it
// ("../libexec/lumivo"). The working folder is searched only in developer
// builds (RIX_DEVELOPER_BUILD), where it is the source tree's build/ folder.

#include <filesystem>
#include <optional>
#include <string>

#include "rix/base/error.h"

namespace rix::recording::output_pipeline::oop_muxer {

inline constexpr const char* kMuxerBinEnv = "RIX_MUXER_BIN";
inline constexpr const char* kMuxerBinaryName = "rix-muxer";

// What the search looks at, gathered by the caller (the plain form reads the
// process's own).
struct MuxerBinarySearch {
  std::optional<std::string> env_value;              // RIX_MUXER_BIN, when set
  Result<std::filesystem::path> current_exe;         // this program's executable
  std::optional<std::filesystem::path> working_dir;  // searched only when developer_build
  bool developer_build = false;
};

Result<std::filesystem::path> resolve_muxer_binary(const MuxerBinarySearch& search);
Result<std::filesystem::path> resolve_muxer_binary();

}  // namespace rix::recording::output_pipeline::oop_muxer
