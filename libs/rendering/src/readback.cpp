#include "rix/rendering/readback.h"

#include "rix/rendering/adapter_choice.h"

namespace rix::rendering {

std::expected<std::span<const std::byte>, RenderingError> read_mapped_buffer(gpu::Device& device,
                                                                             const std::shared_ptr<gpu::Buffer>& buffer,
                                                                             SurfaceWaitLimits limits) {
  const auto limit = software_adapter_in_use() ? limits.software : limits.hardware;
  auto bytes = device.map_read(buffer, limit);
  if (bytes) return *bytes;
  switch (bytes.error().kind()) {
    case ErrorKind::TimedOut: return std::unexpected(RenderingError::buffer_mapping_wait_failed());
    case ErrorKind::Io: return std::unexpected(RenderingError::device_poll_failed(bytes.error().display()));
    default: return std::unexpected(RenderingError::buffer_mapping_failed());
  }
}

}  // namespace rix::rendering
