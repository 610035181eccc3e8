#include "rix/rendering/shared_device.h"

#include "rix/log/log.h"
#include "rix/rendering/adapter_choice.h"
#include "rix/rendering/readiness.h"

namespace rix::rendering {

namespace {

constexpr std::string_view kTarget = "rix_rendering";

std::vector<log::Field> adapter_fields(const gpu::AdapterInfo& info) {
  return {{"adapter_name", info.name},
          {"adapter_backend", info.backend},
          {"adapter_device_type", gpu::device_type_name(info.device_type)}};
}

}  // namespace

std::expected<std::shared_ptr<SharedGpuDevice>, RenderingError> create_shared_device_sync(
    gpu::InstanceOptions instance_options) {
  auto instance_phase = Phase::start("device.instance");
  auto instance = create_gpu_instance_sync(std::move(instance_options));
  instance_phase.finish("returned");

  const bool forced = force_software_gpu_adapter();
  if (forced) log::warn(kTarget, "Software GPU adapter forced by RIX_RENDER_FORCE_SOFTWARE_ADAPTER");

  auto adapter_phase = Phase::start("device.adapter");
  std::shared_ptr<gpu::Adapter> adapter;
  bool software = false;
  if (!forced && instance) {
    adapter = gpu::request_adapter(*instance, {gpu::PowerPreference::HighPerformance, false});
  }
  if (adapter) {
    if (is_software_gpu_adapter(adapter->info())) {
      log::warn(kTarget, "Hardware adapter behaves like a software renderer", adapter_fields(adapter->info()));
      software = true;
    } else {
      log::info(kTarget, "Using hardware GPU adapter", adapter_fields(adapter->info()));
    }
  } else {
    log::warn(kTarget, "No hardware GPU adapter found, attempting software fallback");
    if (instance) adapter = gpu::request_adapter(*instance, {gpu::PowerPreference::LowPower, true});
    if (!adapter) return std::unexpected(RenderingError::no_adapter());
    log::info(kTarget, "Using software adapter (CPU rendering - performance may be reduced)",
              adapter_fields(adapter->info()));
    software = true;
  }
  adapter_phase.finish(software ? "software" : "hardware");

  // Only the two native features, and only when offered; never more than the
  // default limits.
  const auto offered = adapter->features();
  gpu::DeviceDescriptor descriptor{std::string(kRenderingDeviceLabel),
                                   {offered.pipeline_cache, offered.adapter_specific_format_features},
                                   gpu::Limits{}};
  auto device_phase = Phase::start("device.request");
  auto device = adapter->request_device(descriptor);
  if (!device) return std::unexpected(RenderingError::device_request_failed(device.error().display()));
  device_phase.finish("returned");

  if (software) mark_software_adapter_in_use();
  auto queue = (*device)->queue();
  return std::make_shared<SharedGpuDevice>(
      SharedGpuDevice{std::move(instance), std::move(adapter), std::move(*device), queue, software});
}

asio::awaitable<std::expected<std::shared_ptr<SharedGpuDevice>, RenderingError>> create_shared_device(
    gpu::InstanceOptions instance_options) {
  // Vulkan's adapter and device requests are synchronous: they run here on
  // the caller's task, as the design's single pass does.
  co_return create_shared_device_sync(std::move(instance_options));
}

}  // namespace rix::rendering
