#pragma once
// The staging ring of queue writes: one host-visible buffer used as a ring.
// A write copies the caller's bytes into the ring and records a GPU copy out
// of it; the space comes back once the submission that carried the copy is
// done. A write larger than the free space gets a buffer of its own that
// lives as long as that submission.

#include <deque>

#include "core.h"

namespace rix::gpu::detail {

struct RawBuffer {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  std::byte* mapped = nullptr;
  bool coherent = true;
};

// A buffer with its own memory; mapped when `host_visible`.
Result<RawBuffer> allocate_buffer(DeviceCore& core, std::uint64_t size, VkBufferUsageFlags usage, bool host_visible,
                                  bool prefer_cached);
void free_buffer(VkDevice device, RawBuffer& buffer);

class StagingRing {
 public:
  // Room for two 1080p RGBA frames and their NV12 planes.
  static constexpr std::uint64_t kDefaultSize = 32ULL << 20;

  StagingRing(DeviceCore& core, std::uint64_t capacity) : core_(core), capacity_(capacity) {}
  ~StagingRing();

  struct Slice {
    VkBuffer buffer = VK_NULL_HANDLE;
    std::uint64_t offset = 0;
    std::byte* data = nullptr;
  };
  // Space for `size` bytes used by submission `index` (the next one). Called
  // with the core's lock held.
  Result<Slice> allocate(std::uint64_t size, SubmissionIndex index);
  // Gives back the space of submissions up to `completed`.
  void reclaim(SubmissionIndex completed);

  std::uint64_t capacity() const { return capacity_; }
  // Bytes held by submissions not yet done (for tests).
  std::uint64_t in_use() const;

 private:
  struct Used {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    SubmissionIndex index = 0;
  };
  DeviceCore& core_;
  std::uint64_t capacity_;
  RawBuffer ring_;
  std::deque<Used> used_;
  std::uint64_t head_ = 0;
};

}  // namespace rix::gpu::detail
