#pragma once
// Shader modules (SPIR-V embedded at build time), bind group layouts and bind
// groups (Vulkan descriptor sets), render and compute pipelines, and the
// driver's pipeline cache.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "rix/gpu/resources.h"
#include "rix/gpu/types.h"

namespace rix::gpu {

struct ShaderModuleDescriptor {
  std::string label;
  std::span<const std::uint32_t> spirv;
};

class ShaderModule {
 public:
  struct State;
  const std::shared_ptr<State>& state() const { return state_; }
  explicit ShaderModule(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

enum class BindingType : std::uint8_t {
  UniformBuffer,
  StorageBuffer,
  ReadOnlyStorageBuffer,
  SampledTexture,  // a float texture read through a sampler
  Sampler,
  StorageTexture,  // a write-only storage texture (compute output)
};

struct BindGroupLayoutEntry {
  std::uint32_t binding = 0;
  std::uint32_t visibility = 0;  // shader_stage flags
  BindingType type = BindingType::UniformBuffer;
};

struct BindGroupLayoutDescriptor {
  std::string label;
  std::vector<BindGroupLayoutEntry> entries;
};

class BindGroupLayout {
 public:
  struct State;
  const std::shared_ptr<State>& state() const { return state_; }
  explicit BindGroupLayout(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

struct BufferBinding {
  std::shared_ptr<Buffer> buffer;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;  // 0: to the end of the buffer
};

struct BindGroupEntry {
  std::uint32_t binding = 0;
  std::variant<BufferBinding, std::shared_ptr<Texture>, std::shared_ptr<Sampler>> resource;
};

struct BindGroupDescriptor {
  std::string label;
  std::shared_ptr<BindGroupLayout> layout;
  std::vector<BindGroupEntry> entries;
};

class BindGroup {
 public:
  struct State;
  const std::shared_ptr<State>& state() const { return state_; }
  explicit BindGroup(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

// The driver's compiled-pipeline cache. `data()` is what a later run hands
// back to skip compilation (the caller stores it; see the rendering library's
// shader_cache.bin).
class PipelineCache {
 public:
  struct State;
  std::vector<std::byte> data() const;
  const std::shared_ptr<State>& state() const { return state_; }
  explicit PipelineCache(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

struct PipelineCacheDescriptor {
  std::string label;
  std::span<const std::byte> data;  // empty: a new cache
  // Data the driver rejects gives an empty cache instead of an error.
  bool fallback = true;
};

struct ShaderStage {
  std::shared_ptr<ShaderModule> module;
  std::string entry_point;
};

struct BlendComponent {
  enum class Factor : std::uint8_t { Zero, One, SrcAlpha, OneMinusSrcAlpha };
  Factor src = Factor::One;
  Factor dst = Factor::Zero;
};

struct BlendState {
  BlendComponent color;
  BlendComponent alpha;
  // Standard alpha blending: colour src-alpha / one-minus-src-alpha, alpha
  // one / one-minus-src-alpha, both added.
  static BlendState alpha_blending() {
    return {{BlendComponent::Factor::SrcAlpha, BlendComponent::Factor::OneMinusSrcAlpha},
            {BlendComponent::Factor::One, BlendComponent::Factor::OneMinusSrcAlpha}};
  }
};

struct ColorTargetState {
  TextureFormat format = TextureFormat::Rgba8Unorm;
  std::optional<BlendState> blend;
};

enum class PrimitiveTopology : std::uint8_t { TriangleList, TriangleStrip };

struct RenderPipelineDescriptor {
  std::string label;
  std::vector<std::shared_ptr<BindGroupLayout>> bind_group_layouts;
  ShaderStage vertex;
  ShaderStage fragment;
  ColorTargetState target;
  PrimitiveTopology topology = PrimitiveTopology::TriangleList;
  std::shared_ptr<PipelineCache> cache;  // may be null
};

class RenderPipeline {
 public:
  struct State;
  const std::shared_ptr<State>& state() const { return state_; }
  explicit RenderPipeline(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

struct ComputePipelineDescriptor {
  std::string label;
  std::vector<std::shared_ptr<BindGroupLayout>> bind_group_layouts;
  ShaderStage compute;
  std::shared_ptr<PipelineCache> cache;
};

class ComputePipeline {
 public:
  struct State;
  const std::shared_ptr<State>& state() const { return state_; }
  explicit ComputePipeline(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

}  // namespace rix::gpu
