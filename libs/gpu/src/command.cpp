#include "core.h"

namespace rix::gpu {

struct CommandEncoder::State {
  std::shared_ptr<detail::DeviceCore> core;
  std::string label;
  VkCommandPool pool = VK_NULL_HANDLE;
  VkCommandBuffer cb = VK_NULL_HANDLE;
  detail::InFlight holds;
  std::vector<std::shared_ptr<Buffer>> buffers;
  std::optional<std::string> error;
  bool in_render_pass = false;
  bool in_compute_pass = false;
  bool finished = false;
  std::shared_ptr<RenderPipeline> pipeline;
  std::shared_ptr<ComputePipeline> compute_pipeline;

  void misuse(std::string what) {
    if (!error) error = std::move(what);
  }
  bool usable(std::string_view what) {
    if (error || cb == VK_NULL_HANDLE) return false;
    if (in_render_pass || in_compute_pass) {
      misuse(std::string(what) + " inside a pass");
      return false;
    }
    return true;
  }
  // Binds a bind group to the pipeline layout of the pass, keeping it (and
  // its buffers' last use) with the commands.
  void bind_group(VkPipelineBindPoint point, VkPipelineLayout layout, std::uint32_t index,
                  const std::shared_ptr<BindGroup>& group) {
    vkCmdBindDescriptorSets(cb, point, layout, index, 1, &group->state()->set, 0, nullptr);
    holds.keep_alive.push_back(group->state());
    for (auto& b : group->state()->buffers) buffers.push_back(b);
  }
  void hold_buffer(const std::shared_ptr<Buffer>& b) {
    holds.keep_alive.push_back(b->state());
    buffers.push_back(b);
  }
  ~State() {
    // Never submitted: nothing runs, so the pool and its objects go now.
    if (!finished) {
      for (auto& c : holds.cleanup) c();
      if (pool != VK_NULL_HANDLE) vkDestroyCommandPool(core->device, pool, nullptr);
    }
  }
};

CommandBuffer::State::~State() {
  if (submitted) return;
  for (auto& c : holds.cleanup) c();
  for (auto p : holds.pools) vkDestroyCommandPool(core->device, p, nullptr);
}

CommandEncoder Device::create_command_encoder(std::string label) {
  auto s = std::make_shared<CommandEncoder::State>();
  s->core = core_;
  s->label = std::move(label);
  VkCommandPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  pool_info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
  pool_info.queueFamilyIndex = core_->adapter->queue_family;
  if (auto r = vkCreateCommandPool(core_->device, &pool_info, nullptr, &s->pool); r != VK_SUCCESS) {
    s->pool = VK_NULL_HANDLE;
    s->misuse(vk_error(r, "Creating a command pool").display());
    return CommandEncoder(std::move(s));
  }
  VkCommandBufferAllocateInfo alloc{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  alloc.commandPool = s->pool;
  alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  alloc.commandBufferCount = 1;
  if (auto r = vkAllocateCommandBuffers(core_->device, &alloc, &s->cb); r != VK_SUCCESS) {
    s->cb = VK_NULL_HANDLE;
    s->misuse(vk_error(r, "Allocating a command buffer").display());
    return CommandEncoder(std::move(s));
  }
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(s->cb, &begin);
  return CommandEncoder(std::move(s));
}

CommandEncoder::~CommandEncoder() = default;

void CommandEncoder::begin_render_pass(const RenderPassDescriptor& d) {
  auto& s = *state_;
  if (!s.usable("A render pass")) return;
  if (!d.target || (d.target->usage() & texture_usage::RenderAttachment) == 0) {
    s.misuse("Render pass \"" + d.label + "\" needs a target with RenderAttachment usage");
    return;
  }
  auto& t = *d.target->state();
  VkRenderPass pass = VK_NULL_HANDLE;
  {
    std::lock_guard lock(s.core->mutex);
    auto p = s.core->render_pass(vk_format(t.format), d.clear.has_value());
    if (!p) {
      s.misuse(p.error().display());
      return;
    }
    pass = *p;
  }
  VkFramebufferCreateInfo fb_info{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
  fb_info.renderPass = pass;
  fb_info.attachmentCount = 1;
  fb_info.pAttachments = &t.view;
  fb_info.width = t.size.width;
  fb_info.height = t.size.height;
  fb_info.layers = 1;
  VkFramebuffer fb = VK_NULL_HANDLE;
  if (auto r = vkCreateFramebuffer(s.core->device, &fb_info, nullptr, &fb); r != VK_SUCCESS) {
    s.misuse(vk_error(r, "Creating a framebuffer").display());
    return;
  }
  VkDevice device = s.core->device;
  s.holds.cleanup.push_back([device, fb] { vkDestroyFramebuffer(device, fb, nullptr); });
  s.holds.keep_alive.push_back(d.target->state());

  full_barrier(s.cb);
  VkClearValue clear{};
  if (d.clear) {
    for (int i = 0; i < 4; ++i) clear.color.float32[i] = (*d.clear)[static_cast<std::size_t>(i)];
  }
  VkRenderPassBeginInfo begin{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
  begin.renderPass = pass;
  begin.framebuffer = fb;
  begin.renderArea = {{0, 0}, {t.size.width, t.size.height}};
  begin.clearValueCount = d.clear ? 1 : 0;
  begin.pClearValues = &clear;
  vkCmdBeginRenderPass(s.cb, &begin, VK_SUBPASS_CONTENTS_INLINE);
  // A negative height puts y = +1 at the top of the target, as the design's
  // clip-space formulas expect.
  VkViewport viewport{0.0F,
                      static_cast<float>(t.size.height),
                      static_cast<float>(t.size.width),
                      -static_cast<float>(t.size.height),
                      0.0F,
                      1.0F};
  vkCmdSetViewport(s.cb, 0, 1, &viewport);
  VkRect2D scissor{{0, 0}, {t.size.width, t.size.height}};
  vkCmdSetScissor(s.cb, 0, 1, &scissor);
  s.in_render_pass = true;
}

void CommandEncoder::set_pipeline(const std::shared_ptr<RenderPipeline>& pipeline) {
  auto& s = *state_;
  if (s.error) return;
  if (!s.in_render_pass) return s.misuse("A render pipeline set outside a render pass");
  vkCmdBindPipeline(s.cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline->state()->pipeline);
  s.holds.keep_alive.push_back(pipeline->state());
  s.pipeline = pipeline;
}

void CommandEncoder::set_bind_group(std::uint32_t index, const std::shared_ptr<BindGroup>& group) {
  auto& s = *state_;
  if (s.error) return;
  if (!s.in_render_pass || !s.pipeline) return s.misuse("A bind group set without a render pipeline");
  s.bind_group(VK_PIPELINE_BIND_POINT_GRAPHICS, s.pipeline->state()->layout, index, group);
}

void CommandEncoder::draw(std::uint32_t vertex_count, std::uint32_t instance_count) {
  auto& s = *state_;
  if (s.error) return;
  if (!s.in_render_pass || !s.pipeline) return s.misuse("A draw without a render pipeline");
  vkCmdDraw(s.cb, vertex_count, instance_count, 0, 0);
}

void CommandEncoder::end_render_pass() {
  auto& s = *state_;
  if (s.error) return;
  if (!s.in_render_pass) return s.misuse("A render pass ended that was not begun");
  vkCmdEndRenderPass(s.cb);
  s.in_render_pass = false;
  s.pipeline.reset();
}

void CommandEncoder::begin_compute_pass() {
  auto& s = *state_;
  if (!s.usable("A compute pass")) return;
  full_barrier(s.cb);
  s.in_compute_pass = true;
}

void CommandEncoder::set_compute_pipeline(const std::shared_ptr<ComputePipeline>& pipeline) {
  auto& s = *state_;
  if (s.error) return;
  if (!s.in_compute_pass) return s.misuse("A compute pipeline set outside a compute pass");
  vkCmdBindPipeline(s.cb, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline->state()->pipeline);
  s.holds.keep_alive.push_back(pipeline->state());
  s.compute_pipeline = pipeline;
}

void CommandEncoder::set_compute_bind_group(std::uint32_t index, const std::shared_ptr<BindGroup>& group) {
  auto& s = *state_;
  if (s.error) return;
  if (!s.in_compute_pass || !s.compute_pipeline) return s.misuse("A bind group set without a compute pipeline");
  s.bind_group(VK_PIPELINE_BIND_POINT_COMPUTE, s.compute_pipeline->state()->layout, index, group);
}

void CommandEncoder::dispatch(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  auto& s = *state_;
  if (s.error) return;
  if (!s.in_compute_pass || !s.compute_pipeline) return s.misuse("A dispatch without a compute pipeline");
  // Dispatches of one pass may depend on each other's writes.
  full_barrier(s.cb);
  vkCmdDispatch(s.cb, x, y, z);
}

void CommandEncoder::end_compute_pass() {
  auto& s = *state_;
  if (s.error) return;
  if (!s.in_compute_pass) return s.misuse("A compute pass ended that was not begun");
  s.in_compute_pass = false;
  s.compute_pipeline.reset();
}

namespace {

std::optional<std::string> check_copy(const Texture& texture, const Buffer& buffer, std::uint64_t offset,
                                      std::uint32_t bytes_per_row) {
  const auto texel = bytes_per_texel(texture.format());
  const auto size = texture.size();
  if (bytes_per_row % texel != 0 || bytes_per_row < size.width * texel) {
    return "Copy rows are shorter than the texture or not whole texels";
  }
  const std::uint64_t bytes = std::uint64_t{bytes_per_row} * (size.height - 1) + std::uint64_t{size.width} * texel;
  if (offset + bytes > buffer.size()) return "Copy runs past the end of buffer \"" + buffer.label() + "\"";
  return std::nullopt;
}

}  // namespace

void CommandEncoder::copy_texture_to_buffer(const std::shared_ptr<Texture>& texture,
                                            const std::shared_ptr<Buffer>& buffer, std::uint64_t offset,
                                            std::uint32_t bytes_per_row) {
  auto& s = *state_;
  if (!s.usable("A copy")) return;
  if ((texture->usage() & texture_usage::CopySrc) == 0) return s.misuse("Copy from a texture without CopySrc usage");
  if ((buffer->usage() & (buffer_usage::CopyDst | buffer_usage::MapRead)) == 0) {
    return s.misuse("Copy into a buffer without CopyDst usage");
  }
  if (auto e = check_copy(*texture, *buffer, offset, bytes_per_row)) return s.misuse(*e);
  full_barrier(s.cb);
  VkBufferImageCopy region{};
  region.bufferOffset = offset;
  region.bufferRowLength = bytes_per_row / bytes_per_texel(texture->format());
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {texture->size().width, texture->size().height, 1};
  vkCmdCopyImageToBuffer(s.cb, texture->state()->image, VK_IMAGE_LAYOUT_GENERAL, buffer->state()->buffer, 1, &region);
  s.holds.keep_alive.push_back(texture->state());
  s.hold_buffer(buffer);
}

void CommandEncoder::copy_buffer_to_texture(const std::shared_ptr<Buffer>& buffer, std::uint64_t offset,
                                            std::uint32_t bytes_per_row, const std::shared_ptr<Texture>& texture) {
  auto& s = *state_;
  if (!s.usable("A copy")) return;
  if ((texture->usage() & texture_usage::CopyDst) == 0) return s.misuse("Copy into a texture without CopyDst usage");
  if (auto e = check_copy(*texture, *buffer, offset, bytes_per_row)) return s.misuse(*e);
  full_barrier(s.cb);
  VkBufferImageCopy region{};
  region.bufferOffset = offset;
  region.bufferRowLength = bytes_per_row / bytes_per_texel(texture->format());
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {texture->size().width, texture->size().height, 1};
  vkCmdCopyBufferToImage(s.cb, buffer->state()->buffer, texture->state()->image, VK_IMAGE_LAYOUT_GENERAL, 1, &region);
  s.holds.keep_alive.push_back(texture->state());
  s.hold_buffer(buffer);
}

void CommandEncoder::copy_texture_to_texture(const std::shared_ptr<Texture>& src, const std::shared_ptr<Texture>& dst,
                                             std::uint32_t width, std::uint32_t height) {
  auto& s = *state_;
  if (!s.usable("A copy")) return;
  if ((src->usage() & texture_usage::CopySrc) == 0) return s.misuse("Copy from a texture without CopySrc usage");
  if ((dst->usage() & texture_usage::CopyDst) == 0) return s.misuse("Copy into a texture without CopyDst usage");
  if (src->format() != dst->format()) return s.misuse("Copy between textures of different formats");
  if (width > src->size().width || height > src->size().height || width > dst->size().width ||
      height > dst->size().height) {
    return s.misuse("Texture copy out of bounds");
  }
  if (width == 0 || height == 0) return;
  full_barrier(s.cb);
  VkImageCopy region{};
  region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.extent = {width, height, 1};
  vkCmdCopyImage(s.cb, src->state()->image, VK_IMAGE_LAYOUT_GENERAL, dst->state()->image, VK_IMAGE_LAYOUT_GENERAL, 1,
                 &region);
  s.holds.keep_alive.push_back(src->state());
  s.holds.keep_alive.push_back(dst->state());
}

void CommandEncoder::copy_buffer_to_buffer(const std::shared_ptr<Buffer>& src, std::uint64_t src_offset,
                                           const std::shared_ptr<Buffer>& dst, std::uint64_t dst_offset,
                                           std::uint64_t size) {
  auto& s = *state_;
  if (!s.usable("A copy")) return;
  if (src_offset + size > src->size() || dst_offset + size > dst->size()) {
    return s.misuse("Buffer copy runs past the end of a buffer");
  }
  if (size == 0) return;
  full_barrier(s.cb);
  VkBufferCopy region{src_offset, dst_offset, size};
  vkCmdCopyBuffer(s.cb, src->state()->buffer, dst->state()->buffer, 1, &region);
  s.hold_buffer(src);
  s.hold_buffer(dst);
}

Result<CommandBuffer> CommandEncoder::finish() {
  auto& s = *state_;
  if (s.finished) return fail("Command encoder finished twice", ErrorKind::InvalidInput);
  if (!s.error && (s.in_render_pass || s.in_compute_pass)) s.misuse("A pass was left open");
  if (s.error) return fail("Encoding \"" + s.label + "\": " + *s.error, ErrorKind::InvalidInput);
  // Whatever the next submission does sees this one's writes.
  full_barrier(s.cb);
  if (auto r = vkEndCommandBuffer(s.cb); r != VK_SUCCESS)
    return std::unexpected(vk_error(r, "Ending a command buffer"));
  s.finished = true;
  auto out = std::make_shared<CommandBuffer::State>();
  out->core = s.core;
  out->buffer = s.cb;
  out->holds = std::move(s.holds);
  out->holds.pools.push_back(s.pool);
  out->buffers = std::move(s.buffers);
  s.pool = VK_NULL_HANDLE;
  return CommandBuffer(std::move(out));
}

}  // namespace rix::gpu
