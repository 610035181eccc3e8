#include <dlfcn.h>

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

#include <memory>

#include "gpu.h"

namespace rix::recording::diagnostics {

namespace {

GpuAdapterKind adapter_kind(VkPhysicalDeviceType type) {
  switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return GpuAdapterKind::Discrete;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return GpuAdapterKind::Integrated;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return GpuAdapterKind::Virtual;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return GpuAdapterKind::Software;
    default: return GpuAdapterKind::Other;
  }
}

}  // namespace

std::vector<GpuAdapter> vulkan_adapters() {
  struct LibraryCloser {
    void operator()(void* handle) const { dlclose(handle); }
  };
  std::unique_ptr<void, LibraryCloser> lib(dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL));
  if (!lib) return {};
  auto get_proc = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(lib.get(), "vkGetInstanceProcAddr"));
  if (get_proc == nullptr) return {};
  auto create = reinterpret_cast<PFN_vkCreateInstance>(get_proc(nullptr, "vkCreateInstance"));
  if (create == nullptr) return {};

  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.pApplicationName = "lumivo-diagnostics";
  app.apiVersion = VK_API_VERSION_1_0;
  VkInstanceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  info.pApplicationInfo = &app;
  VkInstance instance = VK_NULL_HANDLE;
  if (create(&info, nullptr, &instance) != VK_SUCCESS) return {};

  auto destroy = reinterpret_cast<PFN_vkDestroyInstance>(get_proc(instance, "vkDestroyInstance"));
  auto enumerate = reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(get_proc(instance, "vkEnumeratePhysicalDevices"));
  auto properties =
      reinterpret_cast<PFN_vkGetPhysicalDeviceProperties>(get_proc(instance, "vkGetPhysicalDeviceProperties"));
  std::vector<GpuAdapter> adapters;
  std::uint32_t count = 0;
  if (enumerate != nullptr && properties != nullptr && enumerate(instance, &count, nullptr) == VK_SUCCESS) {
    std::vector<VkPhysicalDevice> devices(count);
    if (enumerate(instance, &count, devices.data()) >= VK_SUCCESS) {
      devices.resize(count);
      for (VkPhysicalDevice device : devices) {
        VkPhysicalDeviceProperties props{};
        properties(device, &props);
        adapters.push_back({props.deviceName, adapter_kind(props.deviceType)});
      }
    }
  }
  if (destroy != nullptr) destroy(instance, nullptr);
  return adapters;
}

}  // namespace rix::recording::diagnostics
