#pragma once
// Reading a mapped readback buffer once the GPU work that fills it is done,
// with the renderer's errors: a wait past the limit is "Failed to wait for
// buffer mapping", a lost device a failed poll, anything else a failed
// mapping. The limit is the longer one when the process renders in software.

#include <cstddef>
#include <memory>
#include <span>

#include "rix/gpu/device.h"
#include "rix/rendering/rendering_error.h"
#include "rix/rendering/surface_wait.h"

namespace rix::rendering {

std::expected<std::span<const std::byte>, RenderingError> read_mapped_buffer(gpu::Device& device,
                                                                             const std::shared_ptr<gpu::Buffer>& buffer,
                                                                             SurfaceWaitLimits limits = {});

}  // namespace rix::rendering
