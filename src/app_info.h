#pragma once
// Identity of the application build.

#include <string_view>

namespace rix::rora {

// The application's bundle identifier; names its data, state and cache folders.
inline constexpr std::string_view kBundleId = "so.lumivo.desktop";
std::string_view app_version();

}  // namespace rix::rora
