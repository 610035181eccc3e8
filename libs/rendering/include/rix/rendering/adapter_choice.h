#pragma once
// Which adapter counts as a software renderer, the two diagnosis switches of
// the environment, the GPU instance, and the process-wide mark that the
// process renders in software (it lengthens every GPU wait).

#include <memory>
#include <optional>
#include <string_view>

#include "rix/gpu/adapter.h"
#include "rix/gpu/instance.h"

namespace rix::rendering {

// True for a virtual or CPU adapter, or one whose lower-cased name contains a
// remote-display or basic-render driver's name.
bool is_software_gpu_adapter(const gpu::AdapterInfo& info);

// The rule of both switches: unset or not valid UTF-8 is false; otherwise the
// value, ASCII-lower-cased and not trimmed, is "1", "true", "yes" or "on".
bool switch_value(std::optional<std::string_view> value);
// RIX_RENDER_FORCE_SOFTWARE_ADAPTER.
bool force_software_gpu_adapter();
// RIX_EXPORT_DISABLE_ZERO_COPY.
bool zero_copy_export_disabled();

// The GPU instance with the default description. Never fails: without a
// Vulkan driver it is an empty instance that lists no adapter (the adapter
// request then fails with "No GPU adapter found").
std::shared_ptr<gpu::Instance> create_gpu_instance_sync(gpu::InstanceOptions options = {});

// Set once render constants or a shared device are built on a software
// adapter; never cleared.
bool software_adapter_in_use();
void mark_software_adapter_in_use();

}  // namespace rix::rendering
