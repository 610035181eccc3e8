#include "core.h"
#include "staging_ring.h"

namespace rix::gpu {

Buffer::State::~State() {
  detail::RawBuffer raw{buffer, memory, mapped, coherent};
  detail::free_buffer(core->device, raw);
}
Texture::State::~State() {
  if (view != VK_NULL_HANDLE) vkDestroyImageView(core->device, view, nullptr);
  if (image != VK_NULL_HANDLE) vkDestroyImage(core->device, image, nullptr);
  if (memory != VK_NULL_HANDLE) vkFreeMemory(core->device, memory, nullptr);
}
Sampler::State::~State() {
  if (sampler != VK_NULL_HANDLE) vkDestroySampler(core->device, sampler, nullptr);
}

const std::string& Buffer::label() const { return state_->label; }
std::uint64_t Buffer::size() const { return state_->size; }
std::uint32_t Buffer::usage() const { return state_->usage; }
const std::string& Texture::label() const { return state_->label; }
Extent Texture::size() const { return state_->size; }
TextureFormat Texture::format() const { return state_->format; }
std::uint32_t Texture::usage() const { return state_->usage; }

Result<std::shared_ptr<Buffer>> Device::create_buffer(const BufferDescriptor& d) {
  if (d.size > core_->limits.max_buffer_size) {
    return fail("Buffer size " + std::to_string(d.size) + " exceeds the device limit", ErrorKind::InvalidInput);
  }
  VkBufferUsageFlags usage = 0;
  if ((d.usage & (buffer_usage::CopySrc | buffer_usage::MapWrite)) != 0) usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  if ((d.usage & (buffer_usage::CopyDst | buffer_usage::MapRead)) != 0) usage |= VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  if ((d.usage & buffer_usage::Index) != 0) usage |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
  if ((d.usage & buffer_usage::Vertex) != 0) usage |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
  if ((d.usage & buffer_usage::Uniform) != 0) usage |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
  if ((d.usage & buffer_usage::Storage) != 0) usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  const bool mapped = (d.usage & (buffer_usage::MapRead | buffer_usage::MapWrite)) != 0;
  // Readback prefers cached memory (the CPU reads it back row by row).
  auto raw = detail::allocate_buffer(*core_, d.size, usage, mapped, (d.usage & buffer_usage::MapRead) != 0);
  if (!raw) return std::unexpected(raw.error().context("Creating buffer \"" + d.label + "\""));
  auto s = std::make_shared<Buffer::State>();
  s->core = core_;
  s->label = d.label;
  s->size = d.size;
  s->usage = d.usage;
  s->buffer = raw->buffer;
  s->memory = raw->memory;
  s->mapped = raw->mapped;
  s->coherent = raw->coherent;
  return std::make_shared<Buffer>(std::move(s));
}

Result<std::shared_ptr<Texture>> Device::create_texture(const TextureDescriptor& d) {
  if (d.size.width == 0 || d.size.height == 0) {
    return fail("Texture \"" + d.label + "\" has a zero size", ErrorKind::InvalidInput);
  }
  if (d.size.width > core_->limits.max_texture_dimension_2d || d.size.height > core_->limits.max_texture_dimension_2d) {
    return fail("Texture \"" + d.label + "\" exceeds the 2D size limit", ErrorKind::InvalidInput);
  }
  auto s = std::make_shared<Texture::State>();
  s->core = core_;
  s->label = d.label;
  s->size = d.size;
  s->format = d.format;
  s->usage = d.usage;
  VkImageUsageFlags usage = 0;
  if ((d.usage & texture_usage::CopySrc) != 0) usage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  if ((d.usage & texture_usage::CopyDst) != 0) usage |= VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  if ((d.usage & texture_usage::TextureBinding) != 0) usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
  if ((d.usage & texture_usage::StorageBinding) != 0) usage |= VK_IMAGE_USAGE_STORAGE_BIT;
  if ((d.usage & texture_usage::RenderAttachment) != 0) usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = vk_format(d.format);
  info.extent = {d.size.width, d.size.height, 1};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (auto r = vkCreateImage(core_->device, &info, nullptr, &s->image); r != VK_SUCCESS) {
    s->image = VK_NULL_HANDLE;
    return std::unexpected(vk_error(r, "Creating texture \"" + d.label + "\""));
  }
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(core_->device, s->image, &req);
  auto type = core_->memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0);
  if (!type) type = core_->memory_type(req.memoryTypeBits, 0, 0);
  if (!type) return std::unexpected(type.error());
  VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  alloc.allocationSize = req.size;
  alloc.memoryTypeIndex = *type;
  if (auto r = vkAllocateMemory(core_->device, &alloc, nullptr, &s->memory); r != VK_SUCCESS) {
    s->memory = VK_NULL_HANDLE;
    return std::unexpected(vk_error(r, "Allocating texture \"" + d.label + "\""));
  }
  vkBindImageMemory(core_->device, s->image, s->memory, 0);
  // A view only for textures that shaders or passes use (a copy-only texture
  // may not have one).
  const bool viewed =
      (d.usage & (texture_usage::TextureBinding | texture_usage::StorageBinding | texture_usage::RenderAttachment)) !=
      0;
  VkImageViewCreateInfo view{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  view.image = s->image;
  view.viewType = VK_IMAGE_VIEW_TYPE_2D;
  view.format = info.format;
  view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  if (auto r = viewed ? vkCreateImageView(core_->device, &view, nullptr, &s->view) : VK_SUCCESS; r != VK_SUCCESS) {
    s->view = VK_NULL_HANDLE;
    return std::unexpected(vk_error(r, "Creating a view of texture \"" + d.label + "\""));
  }
  // Every texture lives in the GENERAL layout; the move there runs ahead of
  // the next submitted work.
  std::lock_guard lock(core_->mutex);
  auto cb = core_->pending_commands();
  if (!cb) return std::unexpected(cb.error());
  initial_layout(*cb, s->image);
  // The recorded move names the image: it must outlive that submission even
  // when the caller drops the texture first.
  core_->pending_holds.keep_alive.push_back(s);
  return std::make_shared<Texture>(std::move(s));
}

Result<std::shared_ptr<Sampler>> Device::create_sampler(const SamplerDescriptor& d) {
  auto filter = [](FilterMode m) { return m == FilterMode::Linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST; };
  VkSamplerAddressMode address = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  if (d.address_mode == AddressMode::Repeat) address = VK_SAMPLER_ADDRESS_MODE_REPEAT;
  if (d.address_mode == AddressMode::MirrorRepeat) address = VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
  VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  info.magFilter = filter(d.mag_filter);
  info.minFilter = filter(d.min_filter);
  info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  info.addressModeU = info.addressModeV = info.addressModeW = address;
  info.maxLod = 0.0F;
  auto s = std::make_shared<Sampler::State>();
  s->core = core_;
  if (auto r = vkCreateSampler(core_->device, &info, nullptr, &s->sampler); r != VK_SUCCESS) {
    s->sampler = VK_NULL_HANDLE;
    return std::unexpected(vk_error(r, "Creating sampler \"" + d.label + "\""));
  }
  return std::make_shared<Sampler>(std::move(s));
}

}  // namespace rix::gpu
