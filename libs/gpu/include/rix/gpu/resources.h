#pragma once
// Buffers, textures and samplers. Every resource keeps its device alive, and
// work submitted with it keeps the resource alive until the work is done, so
// that dropping a handle right after a submit is safe.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "rix/gpu/types.h"

namespace rix::gpu {

namespace detail {
struct DeviceCore;
}

struct BufferDescriptor {
  std::string label;
  std::uint64_t size = 0;
  std::uint32_t usage = 0;  // buffer_usage flags
};

// A buffer with MapRead or MapWrite usage lives in host-visible memory and is
// mapped for its whole life ("map and poll" is then a wait for the work that
// last used it; see Device::map_read).
class Buffer {
 public:
  struct State;
  const std::string& label() const;
  std::uint64_t size() const;
  std::uint32_t usage() const;
  const std::shared_ptr<State>& state() const { return state_; }
  explicit Buffer(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

struct TextureDescriptor {
  std::string label;
  Extent size;
  TextureFormat format = TextureFormat::Rgba8Unorm;
  std::uint32_t usage = 0;  // texture_usage flags
};

// A 2D texture with one mip level and one layer, and its full view.
class Texture {
 public:
  struct State;
  const std::string& label() const;
  Extent size() const;
  TextureFormat format() const;
  std::uint32_t usage() const;
  const std::shared_ptr<State>& state() const { return state_; }
  explicit Texture(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

enum class FilterMode : std::uint8_t { Nearest, Linear };
enum class AddressMode : std::uint8_t { ClampToEdge, Repeat, MirrorRepeat };

struct SamplerDescriptor {
  std::string label;
  FilterMode mag_filter = FilterMode::Linear;
  FilterMode min_filter = FilterMode::Linear;
  AddressMode address_mode = AddressMode::ClampToEdge;
};

class Sampler {
 public:
  struct State;
  const std::shared_ptr<State>& state() const { return state_; }
  explicit Sampler(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

}  // namespace rix::gpu
