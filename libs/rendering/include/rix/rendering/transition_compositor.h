#pragma once
// Blends the outgoing and the incoming rendered frame at a clip boundary:
// a cross-fade or a fade through black (opaque or transparent).

#include <cstdint>
#include <memory>

#include "rix/base/error.h"
#include "rix/gpu/command.h"
#include "rix/gpu/device.h"

namespace rix::rendering {

struct TransitionUniforms {
  float progress = 0;
  std::uint32_t kind = 0;  // 0 cross-fade, 1 fade through black
  std::uint32_t opaque = 1;
  std::uint32_t padding = 0;
};
static_assert(sizeof(TransitionUniforms) == 16);

enum class TransitionKind : std::uint8_t { CrossFade = 0, FadeThroughBlack = 1 };

// Bits 0..31 the progress as a float, bit 32 the kind, bit 40 the opaque flag.
std::uint64_t pack_transition_params(float progress, TransitionKind kind, bool opaque);
TransitionUniforms unpack_transition_params(std::uint64_t params);

class TransitionCompositor {
 public:
  static Result<std::unique_ptr<TransitionCompositor>> create(gpu::Device& device);

  // New textures and bind group when the size changed (or on first use).
  Status ensure_size(gpu::Device& device, std::uint32_t width, std::uint32_t height);
  // The caller copies the outgoing frame here.
  const std::shared_ptr<gpu::Texture>& outgoing_texture() const { return outgoing_; }
  const std::shared_ptr<gpu::Texture>& incoming_texture() const { return incoming_; }
  // Copies `incoming` in, writes the parameters and records the blend into
  // `output`. Nothing before the first ensure_size.
  Status capture_incoming_and_render(gpu::Device& device, gpu::CommandEncoder& encoder,
                                     const std::shared_ptr<gpu::Texture>& incoming,
                                     const std::shared_ptr<gpu::Texture>& output, std::uint64_t params);

 private:
  TransitionCompositor() = default;
  std::shared_ptr<gpu::Buffer> buffer_;
  std::shared_ptr<gpu::BindGroupLayout> layout_;
  std::shared_ptr<gpu::RenderPipeline> pipeline_;
  std::shared_ptr<gpu::Sampler> sampler_;
  std::shared_ptr<gpu::BindGroup> group_;
  std::shared_ptr<gpu::Texture> outgoing_;
  std::shared_ptr<gpu::Texture> incoming_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};

}  // namespace rix::rendering
