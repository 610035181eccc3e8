#include <cstring>

#include "core.h"
#include "staging_ring.h"

namespace rix::gpu {

namespace detail {

DeviceCore::~DeviceCore() {
  if (device == VK_NULL_HANDLE) return;
  vkDeviceWaitIdle(device);  // returns at once on a device that is really lost
  std::vector<std::function<void()>> ready;
  retire(~std::uint64_t{0}, ready);
  for (auto& c : pending_holds.cleanup) c();
  pending_holds = InFlight{};
  if (pending_pool != VK_NULL_HANDLE) vkDestroyCommandPool(device, pending_pool, nullptr);
  for (auto& [key, pass] : render_passes) vkDestroyRenderPass(device, pass, nullptr);
  staging.reset();
  if (timeline != VK_NULL_HANDLE) vkDestroySemaphore(device, timeline, nullptr);
  vkDestroyDevice(device, nullptr);
}

Result<std::uint32_t> DeviceCore::memory_type(std::uint32_t type_bits, VkMemoryPropertyFlags required,
                                              VkMemoryPropertyFlags preferred) const {
  std::optional<std::uint32_t> fallback;
  for (std::uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
    if ((type_bits & (1U << i)) == 0) continue;
    const auto flags = memory.memoryTypes[i].propertyFlags;
    if ((flags & required) != required) continue;
    if ((flags & preferred) == preferred) return i;
    if (!fallback) fallback = i;
  }
  if (fallback) return *fallback;
  return fail("No suitable GPU memory type", ErrorKind::Unsupported);
}

Result<VkCommandBuffer> DeviceCore::pending_commands() {
  if (pending != VK_NULL_HANDLE) return pending;
  VkCommandPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  pool_info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
  pool_info.queueFamilyIndex = adapter->queue_family;
  if (auto r = vkCreateCommandPool(device, &pool_info, nullptr, &pending_pool); r != VK_SUCCESS) {
    return std::unexpected(vk_error(r, "Creating a command pool"));
  }
  VkCommandBufferAllocateInfo alloc{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  alloc.commandPool = pending_pool;
  alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  alloc.commandBufferCount = 1;
  vkAllocateCommandBuffers(device, &alloc, &pending);
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(pending, &begin);
  return pending;
}

Result<VkRenderPass> DeviceCore::render_pass(VkFormat format, bool clear) {
  auto key = std::make_pair(format, clear);
  if (auto it = render_passes.find(key); it != render_passes.end()) return it->second;
  VkAttachmentDescription attachment{};
  attachment.format = format;
  attachment.samples = VK_SAMPLE_COUNT_1_BIT;
  attachment.loadOp = clear ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
  attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  attachment.initialLayout = VK_IMAGE_LAYOUT_GENERAL;
  attachment.finalLayout = VK_IMAGE_LAYOUT_GENERAL;
  VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_GENERAL};
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = 1;
  subpass.pColorAttachments = &ref;
  VkRenderPassCreateInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
  info.attachmentCount = 1;
  info.pAttachments = &attachment;
  info.subpassCount = 1;
  info.pSubpasses = &subpass;
  VkRenderPass pass = VK_NULL_HANDLE;
  if (auto r = vkCreateRenderPass(device, &info, nullptr, &pass); r != VK_SUCCESS) {
    return std::unexpected(vk_error(r, "Creating a render pass"));
  }
  render_passes.emplace(key, pass);
  return pass;
}

Error DeviceCore::mark_lost() {
  lost = true;
  return vk_error(VK_ERROR_DEVICE_LOST, "Polling the GPU device");
}

Result<std::uint64_t> DeviceCore::completed_value() {
  if (lost) return std::unexpected(mark_lost());
  if (auto fault = injected_fault(fault_hook, FaultPoint::Poll)) {
    if (*fault == VK_ERROR_DEVICE_LOST) return std::unexpected(mark_lost());
    if (*fault != VK_SUCCESS) return std::unexpected(vk_error(*fault, "Polling the GPU device"));
  }
  std::uint64_t value = 0;
  auto r = vkGetSemaphoreCounterValue(device, timeline, &value);
  if (r == VK_ERROR_DEVICE_LOST) return std::unexpected(mark_lost());
  if (r != VK_SUCCESS) return std::unexpected(vk_error(r, "Polling the GPU device"));
  return value;
}

void DeviceCore::retire(std::uint64_t value, std::vector<std::function<void()>>& ready) {
  while (!in_flight.empty() && in_flight.front().index <= value) {
    auto& f = in_flight.front();
    for (auto& c : f.cleanup) c();
    for (auto pool : f.pools) vkDestroyCommandPool(device, pool, nullptr);
    in_flight.pop_front();
  }
  if (staging) staging->reclaim(value);
  std::erase_if(done_callbacks, [&](auto& entry) {
    if (entry.first > value) return false;
    ready.push_back(std::move(entry.second));
    return true;
  });
}

Status DeviceCore::wait_value(std::uint64_t value, std::chrono::nanoseconds limit) {
  {
    std::lock_guard lock(mutex);
    if (lost) return std::unexpected(mark_lost());
  }
  VkResult r = VK_SUCCESS;
  if (auto fault = injected_fault(fault_hook, FaultPoint::Wait)) {
    r = *fault;
  } else {
    VkSemaphoreWaitInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
    info.semaphoreCount = 1;
    info.pSemaphores = &timeline;
    info.pValues = &value;
    r = vkWaitSemaphores(device, &info, static_cast<std::uint64_t>(std::max<std::int64_t>(0, limit.count())));
  }
  std::vector<std::function<void()>> ready;
  {
    std::lock_guard lock(mutex);
    if (r == VK_ERROR_DEVICE_LOST) return std::unexpected(mark_lost());
    if (r != VK_SUCCESS) return std::unexpected(vk_error(r, "Waiting for GPU work"));
    retire(value, ready);
  }
  for (auto& f : ready) f();
  return {};
}

}  // namespace detail

void full_barrier(VkCommandBuffer cb) {
  VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
  barrier.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1, &barrier, 0,
                       nullptr, 0, nullptr);
}

void initial_layout(VkCommandBuffer cb, VkImage image) {
  VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  barrier.srcAccessMask = 0;
  barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  barrier.newLayout = VK_IMAGE_LAYOUT_GENERAL;
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = image;
  barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0,
                       nullptr, 1, &barrier);
}

Result<SubmissionIndex> Queue::submit(std::span<const CommandBuffer> buffers) {
  auto& core = *core_;
  std::lock_guard lock(core.mutex);
  if (core.lost) return std::unexpected(core.mark_lost());
  for (const auto& b : buffers) {
    if (b.state()->submitted) return fail("Command buffer submitted twice", ErrorKind::InvalidInput);
  }
  std::vector<VkCommandBuffer> cbs;
  if (core.pending != VK_NULL_HANDLE) {
    // The queue writes go first, with their copies finished before the work.
    full_barrier(core.pending);
    vkEndCommandBuffer(core.pending);
    cbs.push_back(core.pending);
  }
  for (const auto& b : buffers) cbs.push_back(b.state()->buffer);
  const SubmissionIndex index = core.submitted + 1;

  VkResult r = VK_SUCCESS;
  bool withhold_signal = false;
  if (auto fault = injected_fault(core.fault_hook, FaultPoint::Submit)) {
    if (*fault == VK_TIMEOUT) {
      withhold_signal = true;
    } else {
      r = *fault;
    }
  }
  if (r == VK_SUCCESS) {
    VkTimelineSemaphoreSubmitInfo timeline_info{VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO};
    timeline_info.signalSemaphoreValueCount = 1;
    timeline_info.pSignalSemaphoreValues = &index;
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.commandBufferCount = static_cast<std::uint32_t>(cbs.size());
    submit.pCommandBuffers = cbs.data();
    if (!withhold_signal) {
      submit.pNext = &timeline_info;
      submit.signalSemaphoreCount = 1;
      submit.pSignalSemaphores = &core.timeline;
    }
    r = vkQueueSubmit(core.queue, 1, &submit, VK_NULL_HANDLE);
  }
  if (r != VK_SUCCESS) {
    // The pending writes were ended for this submit and can take no more
    // commands: they are dropped with it (the caller sees the error).
    if (core.pending != VK_NULL_HANDLE) {
      vkDestroyCommandPool(core.device, std::exchange(core.pending_pool, VK_NULL_HANDLE), nullptr);
      core.pending = VK_NULL_HANDLE;
      for (auto& c : core.pending_holds.cleanup) c();
      core.pending_holds = detail::InFlight{};
    }
    if (r == VK_ERROR_DEVICE_LOST) return std::unexpected(core.mark_lost());
    return std::unexpected(vk_error(r, "Submitting GPU work"));
  }

  core.submitted = index;
  detail::InFlight held;
  held.index = index;
  if (core.pending != VK_NULL_HANDLE) {
    held.pools.push_back(std::exchange(core.pending_pool, VK_NULL_HANDLE));
    core.pending = VK_NULL_HANDLE;
  }
  auto merge = [&held](detail::InFlight& from) {
    for (auto p : from.pools) held.pools.push_back(p);
    for (auto& k : from.keep_alive) held.keep_alive.push_back(std::move(k));
    for (auto& c : from.cleanup) held.cleanup.push_back(std::move(c));
    from = detail::InFlight{};
  };
  merge(core.pending_holds);
  for (const auto& b : buffers) {
    auto& s = *b.state();
    s.submitted = true;
    merge(s.holds);
    for (auto& buf : s.buffers) buf->state()->last_use = index;
  }
  core.in_flight.push_back(std::move(held));
  return index;
}

Status Queue::write_buffer(const std::shared_ptr<Buffer>& buffer, std::uint64_t offset,
                           std::span<const std::byte> data) {
  auto& core = *core_;
  if (offset + data.size() > buffer->size())
    return fail("Queue write past the end of the buffer", ErrorKind::InvalidInput);
  if ((buffer->usage() & buffer_usage::CopyDst) == 0)
    return fail("Queue write into a buffer without CopyDst usage", ErrorKind::InvalidInput);
  if (data.empty()) return {};
  std::lock_guard lock(core.mutex);
  if (core.lost) return std::unexpected(core.mark_lost());
  auto slice = core.staging->allocate(data.size(), core.submitted + 1);
  if (!slice) return std::unexpected(slice.error());
  std::memcpy(slice->data, data.data(), data.size());
  auto cb = core.pending_commands();
  if (!cb) return std::unexpected(cb.error());
  full_barrier(*cb);
  VkBufferCopy region{slice->offset, offset, data.size()};
  vkCmdCopyBuffer(*cb, slice->buffer, buffer->state()->buffer, 1, &region);
  core.pending_holds.keep_alive.push_back(buffer->state());
  buffer->state()->last_use = core.submitted + 1;
  return {};
}

Status Queue::write_texture(const std::shared_ptr<Texture>& texture, std::span<const std::byte> data,
                            std::uint32_t bytes_per_row) {
  auto& core = *core_;
  const auto size = texture->size();
  const auto texel = bytes_per_texel(texture->format());
  if (bytes_per_row % texel != 0 || bytes_per_row < size.width * texel) {
    return fail("Texture write rows are shorter than the texture or not whole texels", ErrorKind::InvalidInput);
  }
  if (data.size() < std::uint64_t{bytes_per_row} * size.height) {
    return fail("Texture write has fewer bytes than the texture", ErrorKind::InvalidInput);
  }
  if ((texture->usage() & texture_usage::CopyDst) == 0) {
    return fail("Queue write into a texture without CopyDst usage", ErrorKind::InvalidInput);
  }
  const std::uint64_t bytes = std::uint64_t{bytes_per_row} * size.height;
  std::lock_guard lock(core.mutex);
  if (core.lost) return std::unexpected(core.mark_lost());
  auto slice = core.staging->allocate(bytes, core.submitted + 1);
  if (!slice) return std::unexpected(slice.error());
  std::memcpy(slice->data, data.data(), bytes);
  auto cb = core.pending_commands();
  if (!cb) return std::unexpected(cb.error());
  full_barrier(*cb);
  VkBufferImageCopy region{};
  region.bufferOffset = slice->offset;
  region.bufferRowLength = bytes_per_row / texel;
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {size.width, size.height, 1};
  vkCmdCopyBufferToImage(*cb, slice->buffer, texture->state()->image, VK_IMAGE_LAYOUT_GENERAL, 1, &region);
  core.pending_holds.keep_alive.push_back(texture->state());
  return {};
}

void Queue::on_submitted_work_done(std::function<void()> done) {
  std::lock_guard lock(core_->mutex);
  core_->done_callbacks.emplace_back(core_->submitted, std::move(done));
}

const std::string& Device::label() const { return core_->label; }
const AdapterInfo& Device::adapter_info() const { return core_->adapter->info; }
AdapterFeatures Device::features() const { return core_->features; }
Limits Device::limits() const { return core_->limits; }

bool Device::is_lost() const {
  std::lock_guard lock(core_->mutex);
  return core_->lost;
}

SubmissionIndex Device::last_submission() const {
  std::lock_guard lock(core_->mutex);
  return core_->submitted;
}

Result<PollOutcome> Device::poll() {
  std::vector<std::function<void()>> ready;
  PollOutcome outcome = PollOutcome::QueueEmpty;
  {
    std::lock_guard lock(core_->mutex);
    auto value = core_->completed_value();
    if (!value) return std::unexpected(value.error());
    core_->retire(*value, ready);
    if (*value < core_->submitted) outcome = PollOutcome::WorkPending;
  }
  for (auto& f : ready) f();
  return outcome;
}

Status Device::wait(SubmissionIndex index, std::chrono::nanoseconds limit) { return core_->wait_value(index, limit); }

Result<std::span<const std::byte>> Device::map_read(const std::shared_ptr<Buffer>& buffer,
                                                    std::chrono::nanoseconds limit) {
  auto& s = *buffer->state();
  if (s.mapped == nullptr || (s.usage & buffer_usage::MapRead) == 0) {
    return fail("Mapping a buffer without MapRead usage", ErrorKind::InvalidInput);
  }
  SubmissionIndex last = 0;
  {
    std::lock_guard lock(core_->mutex);
    last = s.last_use;
  }
  if (auto waited = core_->wait_value(last, limit); !waited) {
    if (waited.error().kind() == ErrorKind::TimedOut) {
      return std::unexpected(Error("Buffer map timed out", ErrorKind::TimedOut));
    }
    return std::unexpected(waited.error());
  }
  if (!s.coherent) {
    VkMappedMemoryRange range{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE};
    range.memory = s.memory;
    range.offset = 0;
    range.size = VK_WHOLE_SIZE;
    vkInvalidateMappedMemoryRanges(core_->device, 1, &range);
  }
  return std::span<const std::byte>(s.mapped, s.size);
}

std::span<std::byte> Device::mapped_write(const std::shared_ptr<Buffer>& buffer) {
  auto& s = *buffer->state();
  if (s.mapped == nullptr || (s.usage & buffer_usage::MapWrite) == 0) return {};
  return {s.mapped, s.size};
}

}  // namespace rix::gpu

namespace rix::gpu {

Device::~Device() {
  std::vector<std::function<void()>> ready;
  {
    std::lock_guard lock(core_->mutex);
    vkQueueWaitIdle(core_->queue);
    core_->retire(~std::uint64_t{0}, ready);
    for (auto& c : core_->pending_holds.cleanup) c();
    core_->pending_holds.cleanup.clear();
    core_->pending_holds.keep_alive.clear();
  }
  // Callbacks of work that never signalled are dropped, not called.
}

}  // namespace rix::gpu
