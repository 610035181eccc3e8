#include <algorithm>
#include <numeric>

#include "core.h"
#include "staging_ring.h"

namespace rix::gpu {

int adapter_rank(DeviceType type, PowerPreference preference) {
  switch (type) {
    case DeviceType::DiscreteGpu: return preference == PowerPreference::LowPower ? 1 : 0;
    case DeviceType::IntegratedGpu: return preference == PowerPreference::LowPower ? 0 : 1;
    case DeviceType::VirtualGpu: return 2;
    case DeviceType::Other: return 3;
    case DeviceType::Cpu: return 4;
  }
  return 3;
}

std::vector<std::size_t> rank_adapters(std::span<const AdapterInfo> adapters, PowerPreference preference) {
  std::vector<std::size_t> order(adapters.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return adapter_rank(adapters[a].device_type, preference) < adapter_rank(adapters[b].device_type, preference);
  });
  return order;
}

std::shared_ptr<Adapter> request_adapter(const Instance& instance, const AdapterRequest& request) {
  auto all = instance.enumerate_adapters();
  std::vector<std::shared_ptr<Adapter>> candidates;
  for (auto& a : all) {
    // A CPU renderer is the fallback adapter: only a fallback request gets
    // one, and a fallback request gets nothing else.
    if ((a->info().device_type == DeviceType::Cpu) == request.force_fallback_adapter) candidates.push_back(a);
  }
  if (candidates.empty()) return nullptr;
  std::vector<AdapterInfo> infos;
  for (auto& c : candidates) infos.push_back(c->info());
  return candidates[rank_adapters(infos, request.power_preference).front()];
}

const AdapterInfo& Adapter::info() const { return state_->info; }

AdapterFeatures Adapter::features() const { return AdapterFeatures{true, true}; }

Limits Adapter::supported_limits() const {
  const auto& l = state_->properties.limits;
  Limits out;
  out.max_texture_dimension_1d = l.maxImageDimension1D;
  out.max_texture_dimension_2d = l.maxImageDimension2D;
  out.max_texture_dimension_3d = l.maxImageDimension3D;
  out.max_texture_array_layers = l.maxImageArrayLayers;
  out.max_bind_groups = l.maxBoundDescriptorSets;
  out.max_uniform_buffer_binding_size = l.maxUniformBufferRange;
  out.max_storage_buffer_binding_size = l.maxStorageBufferRange;
  out.min_uniform_buffer_offset_alignment = static_cast<std::uint32_t>(l.minUniformBufferOffsetAlignment);
  out.min_storage_buffer_offset_alignment = static_cast<std::uint32_t>(l.minStorageBufferOffsetAlignment);
  out.max_compute_workgroup_storage_size = l.maxComputeSharedMemorySize;
  out.max_compute_invocations_per_workgroup = l.maxComputeWorkGroupInvocations;
  out.max_compute_workgroup_size_x = l.maxComputeWorkGroupSize[0];
  out.max_compute_workgroup_size_y = l.maxComputeWorkGroupSize[1];
  out.max_compute_workgroup_size_z = l.maxComputeWorkGroupSize[2];
  out.max_compute_workgroups_per_dimension = l.maxComputeWorkGroupCount[0];
  out.max_push_constant_size = l.maxPushConstantsSize;
  return out;
}

namespace {

// A limit asked for above what the adapter has refuses the device, as in the
// design's GPU layer.
Status check_limits(const Limits& want, const Limits& have) {
  if (want.max_texture_dimension_2d > have.max_texture_dimension_2d ||
      want.max_texture_dimension_3d > have.max_texture_dimension_3d || want.max_bind_groups > have.max_bind_groups ||
      want.max_uniform_buffer_binding_size > have.max_uniform_buffer_binding_size ||
      want.max_storage_buffer_binding_size > have.max_storage_buffer_binding_size ||
      want.max_compute_invocations_per_workgroup > have.max_compute_invocations_per_workgroup) {
    return fail("Limits requested exceed the adapter's", ErrorKind::Unsupported);
  }
  return {};
}

}  // namespace

Result<std::shared_ptr<Device>> Adapter::request_device(const DeviceDescriptor& descriptor) const {
  RIX_TRY(check_limits(descriptor.required_limits, supported_limits()));
  auto core = std::make_shared<detail::DeviceCore>();
  core->adapter = state_;
  core->label = descriptor.label;
  core->features = descriptor.required_features;
  core->limits = descriptor.required_limits;
  core->fault_hook = state_->instance->fault_hook;
  vkGetPhysicalDeviceMemoryProperties(state_->physical, &core->memory);

  const float priority = 1.0F;
  VkDeviceQueueCreateInfo queue_info{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  queue_info.queueFamilyIndex = state_->queue_family;
  queue_info.queueCount = 1;
  queue_info.pQueuePriorities = &priority;
  VkPhysicalDeviceVulkan12Features f12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  f12.timelineSemaphore = VK_TRUE;
  VkDeviceCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  info.pNext = &f12;
  info.queueCreateInfoCount = 1;
  info.pQueueCreateInfos = &queue_info;
  VkResult r = VK_SUCCESS;
  if (auto fault = injected_fault(core->fault_hook, FaultPoint::CreateDevice)) {
    r = *fault;
  } else {
    r = vkCreateDevice(state_->physical, &info, nullptr, &core->device);
  }
  if (r != VK_SUCCESS) {
    core->device = VK_NULL_HANDLE;
    return std::unexpected(vk_error(r, "Requesting a device on " + state_->info.name));
  }
  vkGetDeviceQueue(core->device, state_->queue_family, 0, &core->queue);

  VkSemaphoreTypeCreateInfo type_info{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
  type_info.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
  type_info.initialValue = 0;
  VkSemaphoreCreateInfo sem_info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  sem_info.pNext = &type_info;
  if (auto e = vkCreateSemaphore(core->device, &sem_info, nullptr, &core->timeline); e != VK_SUCCESS) {
    return std::unexpected(vk_error(e, "Creating the timeline semaphore"));
  }
  core->staging = std::make_unique<detail::StagingRing>(*core, detail::StagingRing::kDefaultSize);
  return std::make_shared<Device>(std::move(core));
}

}  // namespace rix::gpu
