#include "staging_ring.h"

namespace rix::gpu::detail {

Result<RawBuffer> allocate_buffer(DeviceCore& core, std::uint64_t size, VkBufferUsageFlags usage, bool host_visible,
                                  bool prefer_cached) {
  RawBuffer out;
  VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  info.size = size == 0 ? 4 : size;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (auto r = vkCreateBuffer(core.device, &info, nullptr, &out.buffer); r != VK_SUCCESS) {
    return std::unexpected(vk_error(r, "Creating a buffer"));
  }
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(core.device, out.buffer, &req);
  const VkMemoryPropertyFlags required =
      host_visible ? VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT : VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
  const VkMemoryPropertyFlags preferred =
      host_visible ? (prefer_cached ? VK_MEMORY_PROPERTY_HOST_CACHED_BIT : VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) : 0;
  auto type = core.memory_type(req.memoryTypeBits, required, preferred);
  if (!type && !host_visible) type = core.memory_type(req.memoryTypeBits, 0, 0);
  if (!type) {
    vkDestroyBuffer(core.device, out.buffer, nullptr);
    return std::unexpected(type.error());
  }
  VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  alloc.allocationSize = req.size;
  alloc.memoryTypeIndex = *type;
  if (auto r = vkAllocateMemory(core.device, &alloc, nullptr, &out.memory); r != VK_SUCCESS) {
    vkDestroyBuffer(core.device, out.buffer, nullptr);
    return std::unexpected(vk_error(r, "Allocating buffer memory"));
  }
  vkBindBufferMemory(core.device, out.buffer, out.memory, 0);
  if (host_visible) {
    out.coherent = (core.memory.memoryTypes[*type].propertyFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0;
    void* p = nullptr;
    if (auto r = vkMapMemory(core.device, out.memory, 0, VK_WHOLE_SIZE, 0, &p); r != VK_SUCCESS) {
      free_buffer(core.device, out);
      return std::unexpected(vk_error(r, "Mapping buffer memory"));
    }
    out.mapped = static_cast<std::byte*>(p);
  }
  return out;
}

void free_buffer(VkDevice device, RawBuffer& buffer) {
  if (buffer.buffer != VK_NULL_HANDLE) vkDestroyBuffer(device, buffer.buffer, nullptr);
  if (buffer.memory != VK_NULL_HANDLE) vkFreeMemory(device, buffer.memory, nullptr);
  buffer = RawBuffer{};
}

StagingRing::~StagingRing() { free_buffer(core_.device, ring_); }

std::uint64_t StagingRing::in_use() const {
  std::uint64_t n = 0;
  for (const auto& u : used_) n += u.end - u.begin;
  return n;
}

void StagingRing::reclaim(SubmissionIndex completed) {
  while (!used_.empty() && used_.front().index <= completed) used_.pop_front();
  if (used_.empty()) head_ = 0;
}

Result<StagingRing::Slice> StagingRing::allocate(std::uint64_t size, SubmissionIndex index) {
  constexpr std::uint64_t kAlign = 16;
  const std::uint64_t need = (size + kAlign - 1) / kAlign * kAlign;
  std::optional<std::uint64_t> at;
  if (need <= capacity_) {
    if (ring_.buffer == VK_NULL_HANDLE) {
      auto made = allocate_buffer(core_, capacity_, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, true, false);
      if (!made) return std::unexpected(made.error());
      ring_ = *made;
    }
    if (used_.empty()) {
      at = 0;
    } else {
      const std::uint64_t tail = used_.front().begin;
      if (head_ > tail || (head_ == tail && used_.empty())) {
        if (capacity_ - head_ >= need) {
          at = head_;
        } else if (tail >= need) {
          at = 0;  // wrap
        }
      } else if (head_ < tail && tail - head_ >= need) {
        at = head_;
      }
    }
  }
  if (at) {
    if (!used_.empty() && used_.back().index == index && used_.back().end == *at) {
      used_.back().end = *at + need;
    } else {
      used_.push_back(Used{*at, *at + need, index});
    }
    head_ = *at + need;
    if (head_ == capacity_) head_ = 0;
    // A ring wrapped exactly onto its tail is full, not empty: the used list
    // says which.
    return Slice{ring_.buffer, *at, ring_.mapped + *at};
  }
  // No room: a buffer of its own, freed with the submission.
  auto own = allocate_buffer(core_, size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, true, false);
  if (!own) return std::unexpected(own.error());
  auto raw = *own;
  VkDevice device = core_.device;
  core_.pending_holds.cleanup.push_back([device, raw]() mutable { free_buffer(device, raw); });
  return Slice{raw.buffer, 0, raw.mapped};
}

}  // namespace rix::gpu::detail
