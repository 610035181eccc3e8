#pragma once
// Reading the small text files the system publishes (/etc/os-release,
// /proc/cpuinfo, ...).

#include <optional>
#include <string>
#include <string_view>

namespace rix::recording::diagnostics {

// The whole file, or none when it cannot be opened.
std::optional<std::string> read_system_file(const char* path);

// `s` without ASCII white space at either end.
std::string_view trim_ascii(std::string_view s);

}  // namespace rix::recording::diagnostics
