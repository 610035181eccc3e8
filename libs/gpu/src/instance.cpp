#include <cstring>
#include <mutex>

#include "core.h"
#include "rix/base/env.h"
#include "rix/log/log.h"

namespace rix::gpu {

namespace {

constexpr const char* kValidationLayer = "VK_LAYER_KHRONOS_validation";
constexpr std::string_view kTarget = "rix_gpu";

std::mutex& handler_mutex() {
  static std::mutex m;
  return m;
}
std::function<void(const std::string&)>& global_handler() {
  static std::function<void(const std::string&)> h;
  return h;
}

bool has_layer(const char* name) {
  std::uint32_t count = 0;
  vkEnumerateInstanceLayerProperties(&count, nullptr);
  std::vector<VkLayerProperties> layers(count);
  vkEnumerateInstanceLayerProperties(&count, layers.data());
  for (const auto& l : layers) {
    if (std::strcmp(l.layerName, name) == 0) return true;
  }
  return false;
}

VKAPI_ATTR VkBool32 VKAPI_CALL on_debug_message(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                VkDebugUtilsMessageTypeFlagsEXT /*types*/,
                                                const VkDebugUtilsMessengerCallbackDataEXT* data, void* user) {
  if ((severity & (VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT)) ==
      0) {
    return VK_FALSE;
  }
  const auto* state = static_cast<const Instance::State*>(user);
  std::string text = data->pMessage != nullptr ? data->pMessage : "";
  if (state->on_message) {
    state->on_message(text);
    return VK_FALSE;
  }
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(handler_mutex());
    handler = global_handler();
  }
  if (handler) {
    handler(text);
  } else {
    log::error(kTarget, "Vulkan validation message", {{"message", text}});
  }
  return VK_FALSE;
}

}  // namespace

void set_validation_message_handler(std::function<void(const std::string&)> handler) {
  std::lock_guard lock(handler_mutex());
  global_handler() = std::move(handler);
}

std::optional<VkResult> injected_fault(const FaultHook& hook, FaultPoint point) {
  if (!hook) return std::nullopt;
  auto r = hook(point);
  if (!r) return std::nullopt;
  return static_cast<VkResult>(*r);
}

Instance::State::~State() {
  if (messenger != VK_NULL_HANDLE) {
    auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
    if (destroy != nullptr) destroy(instance, messenger, nullptr);
  }
  if (instance != VK_NULL_HANDLE) vkDestroyInstance(instance, nullptr);
}

Result<std::shared_ptr<Instance>> Instance::create(InstanceOptions options) {
  auto state = std::make_shared<State>();
  bool validation = options.validation.value_or(env::get("RIX_GPU_VALIDATION").value_or("") == "1");
  if (validation && !has_layer(kValidationLayer)) {
    log::warn(kTarget, "Vulkan validation layer requested but not installed");
    validation = false;
  }
  state->validation = validation;
  state->on_message = std::move(options.on_validation_message);
  state->fault_hook = std::move(options.fault_hook);

  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "lumivo";
  app.pEngineName = "rix";
  app.apiVersion = VK_API_VERSION_1_2;

  std::vector<const char*> layers;
  std::vector<const char*> extensions;
  if (validation) {
    layers.push_back(kValidationLayer);
    extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
  }
  VkDebugUtilsMessengerCreateInfoEXT messenger_info{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
  messenger_info.messageSeverity =
      VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  // Performance hints are left out: the layer keeps every texture in the
  // GENERAL layout on purpose (one layout, no per-use transitions), which the
  // validation layer flags as a missed optimisation on every copy.
  messenger_info.messageType =
      VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
  messenger_info.pfnUserCallback = on_debug_message;
  messenger_info.pUserData = state.get();

  VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  info.pApplicationInfo = &app;
  info.enabledLayerCount = static_cast<std::uint32_t>(layers.size());
  info.ppEnabledLayerNames = layers.data();
  info.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
  info.ppEnabledExtensionNames = extensions.data();
  // The messenger also covers instance creation and destruction.
  if (validation) info.pNext = &messenger_info;
  if (auto r = vkCreateInstance(&info, nullptr, &state->instance); r != VK_SUCCESS) {
    state->instance = VK_NULL_HANDLE;
    return std::unexpected(vk_error(r, "creating the Vulkan instance"));
  }
  if (validation) {
    auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(state->instance, "vkCreateDebugUtilsMessengerEXT"));
    if (create != nullptr) create(state->instance, &messenger_info, nullptr, &state->messenger);
  }
  return std::make_shared<Instance>(std::move(state));
}

bool Instance::validation_enabled() const { return state_->validation; }

std::vector<std::shared_ptr<Adapter>> Instance::enumerate_adapters() const {
  std::uint32_t count = 0;
  if (vkEnumeratePhysicalDevices(state_->instance, &count, nullptr) != VK_SUCCESS) return {};
  std::vector<VkPhysicalDevice> devices(count);
  if (vkEnumeratePhysicalDevices(state_->instance, &count, devices.data()) < 0) return {};
  devices.resize(count);
  std::vector<std::shared_ptr<Adapter>> out;
  for (auto pd : devices) {
    auto a = std::make_shared<Adapter::State>();
    a->instance = state_;
    a->physical = pd;
    vkGetPhysicalDeviceProperties(pd, &a->properties);
    // Vulkan 1.2 with timeline semaphores is the floor.
    if (a->properties.apiVersion < VK_API_VERSION_1_2) continue;
    VkPhysicalDeviceVulkan12Features f12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
    VkPhysicalDeviceFeatures2 f2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
    f2.pNext = &f12;
    vkGetPhysicalDeviceFeatures2(pd, &f2);
    if (f12.timelineSemaphore == VK_FALSE) continue;
    std::uint32_t families = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(pd, &families, nullptr);
    std::vector<VkQueueFamilyProperties> props(families);
    vkGetPhysicalDeviceQueueFamilyProperties(pd, &families, props.data());
    std::optional<std::uint32_t> family;
    for (std::uint32_t i = 0; i < families; ++i) {
      if ((props[i].queueFlags & (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT)) ==
          (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT)) {
        family = i;
        break;
      }
    }
    if (!family) continue;
    a->queue_family = *family;
    a->info.name = a->properties.deviceName;
    a->info.vendor = a->properties.vendorID;
    a->info.device = a->properties.deviceID;
    std::memcpy(a->info.pipeline_cache_uuid.data(), a->properties.pipelineCacheUUID, VK_UUID_SIZE);
    switch (a->properties.deviceType) {
      case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: a->info.device_type = DeviceType::IntegratedGpu; break;
      case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: a->info.device_type = DeviceType::DiscreteGpu; break;
      case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: a->info.device_type = DeviceType::VirtualGpu; break;
      case VK_PHYSICAL_DEVICE_TYPE_CPU: a->info.device_type = DeviceType::Cpu; break;
      default: a->info.device_type = DeviceType::Other; break;
    }
    VkPhysicalDeviceDriverProperties driver{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES};
    VkPhysicalDeviceProperties2 p2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
    p2.pNext = &driver;
    vkGetPhysicalDeviceProperties2(pd, &p2);
    a->info.driver = std::string(driver.driverName) + " " + driver.driverInfo;
    out.push_back(std::make_shared<Adapter>(std::move(a)));
  }
  return out;
}

Error vk_error(VkResult result, std::string_view what) {
  std::string reason;
  ErrorKind kind = ErrorKind::Other;
  switch (result) {
    case VK_TIMEOUT:
      reason = "timed out";
      kind = ErrorKind::TimedOut;
      break;
    case VK_ERROR_OUT_OF_HOST_MEMORY: reason = "out of host memory"; break;
    case VK_ERROR_OUT_OF_DEVICE_MEMORY: reason = "out of device memory"; break;
    case VK_ERROR_INITIALIZATION_FAILED:
      reason = "initialization failed";
      kind = ErrorKind::Unsupported;
      break;
    case VK_ERROR_DEVICE_LOST:
      reason = "device lost";
      kind = ErrorKind::Io;
      break;
    case VK_ERROR_EXTENSION_NOT_PRESENT:
      reason = "extension not present";
      kind = ErrorKind::Unsupported;
      break;
    case VK_ERROR_FEATURE_NOT_PRESENT:
      reason = "feature not present";
      kind = ErrorKind::Unsupported;
      break;
    case VK_ERROR_INCOMPATIBLE_DRIVER:
      reason = "incompatible driver";
      kind = ErrorKind::Unsupported;
      break;
    case VK_ERROR_TOO_MANY_OBJECTS: reason = "too many objects"; break;
    case VK_ERROR_FORMAT_NOT_SUPPORTED:
      reason = "format not supported";
      kind = ErrorKind::Unsupported;
      break;
    default: reason = "Vulkan error " + std::to_string(static_cast<int>(result)); break;
  }
  return Error(std::string(what) + ": " + reason, kind);
}

VkFormat vk_format(TextureFormat format) {
  switch (format) {
    case TextureFormat::Rgba8Unorm: return VK_FORMAT_R8G8B8A8_UNORM;
    case TextureFormat::Bgra8Unorm: return VK_FORMAT_B8G8R8A8_UNORM;
    case TextureFormat::R8Unorm: return VK_FORMAT_R8_UNORM;
    case TextureFormat::Rg8Unorm: return VK_FORMAT_R8G8_UNORM;
    case TextureFormat::Rgba16Float: return VK_FORMAT_R16G16B16A16_SFLOAT;
  }
  return VK_FORMAT_UNDEFINED;
}

std::uint32_t bytes_per_texel(TextureFormat format) {
  switch (format) {
    case TextureFormat::Rgba8Unorm:
    case TextureFormat::Bgra8Unorm: return 4;
    case TextureFormat::R8Unorm: return 1;
    case TextureFormat::Rg8Unorm: return 2;
    case TextureFormat::Rgba16Float: return 8;
  }
  return 4;
}

std::string_view device_type_name(DeviceType type) {
  switch (type) {
    case DeviceType::Other: return "Other";
    case DeviceType::IntegratedGpu: return "IntegratedGpu";
    case DeviceType::DiscreteGpu: return "DiscreteGpu";
    case DeviceType::VirtualGpu: return "VirtualGpu";
    case DeviceType::Cpu: return "Cpu";
  }
  return "Other";
}

}  // namespace rix::gpu
