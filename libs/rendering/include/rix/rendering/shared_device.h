#pragma once
// The GPU device every renderer of a recording draws on: a hardware adapter
// when there is a usable one, the software (CPU) adapter otherwise, requested
// with a fixed label, feature set and the default limits. Choosing or
// detecting a software renderer marks the whole process as rendering in
// software (see software_adapter_in_use).

#include <memory>

#include <asio/awaitable.hpp>

#include "rix/base/error.h"
#include "rix/gpu/adapter.h"
#include "rix/gpu/device.h"
#include "rix/gpu/instance.h"
#include "rix/rendering/rendering_error.h"

namespace rix::rendering {

struct SharedGpuDevice {
  std::shared_ptr<gpu::Instance> instance;
  std::shared_ptr<gpu::Adapter> adapter;
  std::shared_ptr<gpu::Device> device;
  gpu::Queue queue;
  bool is_software_adapter = false;
};

inline constexpr std::string_view kRenderingDeviceLabel = "rix-rendering-device";

// `instance_options` reach the GPU instance (tests turn validation on and
// inject faults through them).
asio::awaitable<std::expected<std::shared_ptr<SharedGpuDevice>, RenderingError>> create_shared_device(
    gpu::InstanceOptions instance_options = {});
// The same, for a caller outside the runtime.
std::expected<std::shared_ptr<SharedGpuDevice>, RenderingError> create_shared_device_sync(
    gpu::InstanceOptions instance_options = {});

}  // namespace rix::rendering
