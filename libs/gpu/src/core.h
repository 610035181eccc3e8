#pragma once
// The Vulkan objects behind the public handles, shared by the sources of the
// library.

#include <vulkan/vulkan.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "rix/base/error.h"
#include "rix/gpu/adapter.h"
#include "rix/gpu/command.h"
#include "rix/gpu/device.h"
#include "rix/gpu/instance.h"
#include "rix/gpu/pipeline.h"
#include "rix/gpu/resources.h"

namespace rix::gpu {

// The error of a failed Vulkan call, named after what was being done.
Error vk_error(VkResult result, std::string_view what);
VkFormat vk_format(TextureFormat format);

struct Instance::State {
  VkInstance instance = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
  bool validation = false;
  std::function<void(const std::string&)> on_message;
  FaultHook fault_hook;
  ~State();
};

// Asks the hook whether `point` should fail; nullopt runs the call.
std::optional<VkResult> injected_fault(const FaultHook& hook, FaultPoint point);

struct Adapter::State {
  std::shared_ptr<Instance::State> instance;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  AdapterInfo info;
  VkPhysicalDeviceProperties properties{};
  std::uint32_t queue_family = 0;
};

namespace detail {

class StagingRing;

// Work handed to the queue that is not known to be done yet, with what it
// must keep alive.
struct InFlight {
  SubmissionIndex index = 0;
  std::vector<VkCommandPool> pools;
  std::vector<std::shared_ptr<const void>> keep_alive;
  std::vector<std::function<void()>> cleanup;  // destroys per-submission objects
};

struct DeviceCore {
  std::shared_ptr<Adapter::State> adapter;
  std::string label;
  AdapterFeatures features;
  Limits limits;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  VkSemaphore timeline = VK_NULL_HANDLE;
  VkPhysicalDeviceMemoryProperties memory{};
  FaultHook fault_hook;

  std::mutex mutex;  // guards everything below and the queue
  SubmissionIndex submitted = 0;
  bool lost = false;
  std::deque<InFlight> in_flight;
  std::vector<std::pair<SubmissionIndex, std::function<void()>>> done_callbacks;
  std::unique_ptr<StagingRing> staging;
  // Queue writes and first layout transitions recorded since the last submit.
  VkCommandPool pending_pool = VK_NULL_HANDLE;
  VkCommandBuffer pending = VK_NULL_HANDLE;
  InFlight pending_holds;
  std::map<std::pair<VkFormat, bool>, VkRenderPass> render_passes;  // (format, clear)

  ~DeviceCore();

  // Memory of a type allowed by `type_bits` with `required` properties,
  // preferring one that also has `preferred`.
  Result<std::uint32_t> memory_type(std::uint32_t type_bits, VkMemoryPropertyFlags required,
                                    VkMemoryPropertyFlags preferred) const;
  // The command buffer of pending writes (begun on first use); lock held.
  Result<VkCommandBuffer> pending_commands();
  // A render pass for one colour attachment (cached); lock held.
  Result<VkRenderPass> render_pass(VkFormat format, bool clear);
  // The timeline's value; a lost device fails. Lock held.
  Result<std::uint64_t> completed_value();
  // Frees in-flight work up to `value` and runs due callbacks (collected into
  // `ready`, to be called without the lock). Lock held.
  void retire(std::uint64_t value, std::vector<std::function<void()>>& ready);
  Error mark_lost();
  // Waits for the timeline to reach `value`; lock not held.
  Status wait_value(std::uint64_t value, std::chrono::nanoseconds limit);
};

}  // namespace detail

struct Buffer::State {
  std::shared_ptr<detail::DeviceCore> core;
  std::string label;
  std::uint64_t size = 0;
  std::uint32_t usage = 0;
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  std::byte* mapped = nullptr;
  bool coherent = true;
  // The last submission that used the buffer (guarded by the core's lock).
  SubmissionIndex last_use = 0;
  ~State();
};

struct Texture::State {
  std::shared_ptr<detail::DeviceCore> core;
  std::string label;
  Extent size;
  TextureFormat format = TextureFormat::Rgba8Unorm;
  std::uint32_t usage = 0;
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  ~State();
};

struct Sampler::State {
  std::shared_ptr<detail::DeviceCore> core;
  VkSampler sampler = VK_NULL_HANDLE;
  ~State();
};

struct ShaderModule::State {
  std::shared_ptr<detail::DeviceCore> core;
  VkShaderModule module = VK_NULL_HANDLE;
  ~State();
};

struct BindGroupLayout::State {
  std::shared_ptr<detail::DeviceCore> core;
  VkDescriptorSetLayout layout = VK_NULL_HANDLE;
  std::vector<BindGroupLayoutEntry> entries;
  ~State();
};

struct BindGroup::State {
  std::shared_ptr<detail::DeviceCore> core;
  std::shared_ptr<BindGroupLayout> layout;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  VkDescriptorSet set = VK_NULL_HANDLE;
  std::vector<std::shared_ptr<const void>> resources;  // kept alive with the set
  std::vector<std::shared_ptr<Buffer>> buffers;        // their last use follows the group's
  ~State();
};

struct PipelineCache::State {
  std::shared_ptr<detail::DeviceCore> core;
  VkPipelineCache cache = VK_NULL_HANDLE;
  ~State();
};

struct RenderPipeline::State {
  std::shared_ptr<detail::DeviceCore> core;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
  TextureFormat format = TextureFormat::Rgba8Unorm;
  std::vector<std::shared_ptr<BindGroupLayout>> layouts;
  ~State();
};

struct ComputePipeline::State {
  std::shared_ptr<detail::DeviceCore> core;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
  std::vector<std::shared_ptr<BindGroupLayout>> layouts;
  ~State();
};

struct CommandBuffer::State {
  std::shared_ptr<detail::DeviceCore> core;
  detail::InFlight holds;  // the pool and everything the commands use
  VkCommandBuffer buffer = VK_NULL_HANDLE;
  std::vector<std::shared_ptr<Buffer>> buffers;  // to stamp with the submission
  bool submitted = false;
  ~State();
};

// Records a full memory barrier (every earlier command's writes visible to
// every later command).
void full_barrier(VkCommandBuffer cb);
// Moves a new image from UNDEFINED to GENERAL, the one layout the layer uses.
void initial_layout(VkCommandBuffer cb, VkImage image);

}  // namespace rix::gpu
