#pragma once
// The graphics adapters the Vulkan loader offers, asked at run time so that a
// machine without a Vulkan loader or driver simply reports none.

#include <vector>

#include "rix/recording/diagnostics/probes.h"

namespace rix::recording::diagnostics {

// The physical devices in the loader's order, with the kind their driver
// states; empty when the loader is missing, no driver is installed, or the
// instance cannot be created.
std::vector<GpuAdapter> vulkan_adapters();

}  // namespace rix::recording::diagnostics
