#pragma once
// Plain values of the GPU layer: adapter descriptions, texture formats, usage
// flags, limits. The names are the design's (WebGPU's); the layer below is
// Vulkan 1.2.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace rix::gpu {

// The kinds of adapter, in the design's names. Vulkan's "other" maps to Other.
enum class DeviceType : std::uint8_t { Other, IntegratedGpu, DiscreteGpu, VirtualGpu, Cpu };
// "Other", "IntegratedGpu", "DiscreteGpu", "VirtualGpu", "Cpu" (the log field's values).
std::string_view device_type_name(DeviceType type);

struct AdapterInfo {
  std::string name;
  std::uint32_t vendor = 0;
  std::uint32_t device = 0;
  DeviceType device_type = DeviceType::Other;
  std::string driver;  // the driver's name and version, as it reports them
  // The backend's name; always "Vulkan" here.
  std::string backend = "Vulkan";
  // Identifies the driver build whose pipeline-cache data this adapter takes.
  std::array<std::uint8_t, 16> pipeline_cache_uuid{};
};

// What an adapter offers beyond the baseline the layer needs.
struct AdapterFeatures {
  // A driver-side pipeline cache (always offered by Vulkan drivers).
  bool pipeline_cache = true;
  // Format capabilities read per adapter rather than the portable set.
  bool adapter_specific_format_features = true;
};

enum class TextureFormat : std::uint8_t {
  Rgba8Unorm,
  Bgra8Unorm,
  // One and two 8-bit channels: the luma and chroma planes of NV12 (the
  // software adapter has no two-plane formats).
  R8Unorm,
  Rg8Unorm,
  Rgba16Float,
};
std::uint32_t bytes_per_texel(TextureFormat format);

// Usage flags of buffers and textures (combine with |).
namespace buffer_usage {
inline constexpr std::uint32_t MapRead = 1U << 0;
inline constexpr std::uint32_t MapWrite = 1U << 1;
inline constexpr std::uint32_t CopySrc = 1U << 2;
inline constexpr std::uint32_t CopyDst = 1U << 3;
inline constexpr std::uint32_t Index = 1U << 4;
inline constexpr std::uint32_t Vertex = 1U << 5;
inline constexpr std::uint32_t Uniform = 1U << 6;
inline constexpr std::uint32_t Storage = 1U << 7;
}  // namespace buffer_usage

namespace texture_usage {
inline constexpr std::uint32_t CopySrc = 1U << 0;
inline constexpr std::uint32_t CopyDst = 1U << 1;
inline constexpr std::uint32_t TextureBinding = 1U << 2;
inline constexpr std::uint32_t StorageBinding = 1U << 3;
inline constexpr std::uint32_t RenderAttachment = 1U << 4;
}  // namespace texture_usage

namespace shader_stage {
inline constexpr std::uint32_t Vertex = 1U << 0;
inline constexpr std::uint32_t Fragment = 1U << 1;
inline constexpr std::uint32_t Compute = 1U << 2;
}  // namespace shader_stage

struct Extent {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The limits a device is requested with: the portable defaults every adapter
// meets. A device never gets more than these, even on an adapter that offers more, so
// that what works here works everywhere.
struct Limits {
  std::uint32_t max_texture_dimension_1d = 8192;
  std::uint32_t max_texture_dimension_2d = 8192;
  std::uint32_t max_texture_dimension_3d = 2048;
  std::uint32_t max_texture_array_layers = 256;
  std::uint32_t max_bind_groups = 4;
  std::uint64_t max_uniform_buffer_binding_size = 65536;
  std::uint64_t max_storage_buffer_binding_size = 134217728;
  std::uint64_t max_buffer_size = 268435456;
  std::uint32_t min_uniform_buffer_offset_alignment = 256;
  std::uint32_t min_storage_buffer_offset_alignment = 256;
  std::uint32_t max_compute_workgroup_storage_size = 16384;
  std::uint32_t max_compute_invocations_per_workgroup = 256;
  std::uint32_t max_compute_workgroup_size_x = 256;
  std::uint32_t max_compute_workgroup_size_y = 256;
  std::uint32_t max_compute_workgroup_size_z = 64;
  std::uint32_t max_compute_workgroups_per_dimension = 65535;
  std::uint32_t max_push_constant_size = 0;
};

}  // namespace rix::gpu
