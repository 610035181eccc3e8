#pragma once
// The graphics adapters the Vulkan loader offers, asked at run time so that a
// machine without a Vulkan loader or driver simply reports none.

#include <string>
#include <vector>

namespace rix::recording::diagnostics {

// Names of the physical devices in the loader's order; empty when the loader
// is missing, no driver is installed, or the instance cannot be created.
std::vector<std::string> vulkan_adapter_names();

}  // namespace rix::recording::diagnostics
