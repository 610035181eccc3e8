#pragma once
// Rendering one output frame to RGBA: layer preparation, the pass order of
// the layer set, then the pipelined readback (each call hands back the frame
// submitted by the call before). A failed buffer mapping is a transient GPU
// fault: the session is rebuilt and the frame rendered again, three attempts
// in all. Before the session is dropped, the frame still in flight in it is
// taken out and kept, so a retry loses no frame.

#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "rix/rendering/frame_pipeline.h"
#include "rix/rendering/nv12_output.h"
#include "rix/rendering/renderer_layers.h"

namespace rix::rendering {

// The stage durations of one frame: [0] layer preparation, [1..10] per-layer
// preparation, [11] pass recording, [12] the readback step, [13] waiting for
// the previous frame, [14] resizing the buffers, [15] submitting, [16] spare.
struct FrameRenderTimings {
  std::array<std::chrono::nanoseconds, 17> stages{};
};

// The blend of a clip transition, behind a small interface until the
// transition compositor is in the layer set: it keeps a copy of the
// outgoing frame and blends it with the incoming one.
class TransitionBlend {
 public:
  virtual ~TransitionBlend() = default;
  virtual std::expected<void, RenderingError> ensure_size(gpu::Device& device, std::uint32_t width,
                                                          std::uint32_t height) = 0;
  // Records the copy of the outgoing frame (the session's finished texture).
  virtual void capture_outgoing(gpu::CommandEncoder& encoder, RenderSession& session) = 0;
  // Records the blend of the kept outgoing frame with the incoming one (the
  // session's finished texture); the blend leaves the result as the
  // session's finished texture. `params` as pack_transition_params.
  virtual std::expected<void, RenderingError> blend(gpu::Device& device, gpu::CommandEncoder& encoder,
                                                    RenderSession& session, std::uint64_t params) = 0;
};

// Bits 0..31 the bits of progress, 32..39 the kind, bit 40 opaque.
std::uint64_t pack_transition_params(float progress, std::uint8_t kind, bool opaque);

// One side of a transition frame.
struct TransitionSide {
  ProjectUniforms uniforms;
  decoder::DecodedSegmentFrames frames;
  bool display_flag = true;
};

class FrameRenderer {
 public:
  FrameRenderer(std::shared_ptr<gpu::Device> device, bool software_adapter);

  // A test seam: asked before each attempt's readback step (attempt 1..3);
  // an error it returns stands for that step's error.
  using FaultHook = std::function<std::optional<RenderingError>(std::uint32_t frame_number, std::uint32_t attempt)>;
  void set_fault_hook(FaultHook hook) { fault_hook_ = std::move(hook); }
  // The unit of the pause before a retry (100 ms: 200 ms, then 300 ms).
  void set_retry_pause_unit(std::chrono::milliseconds unit) { pause_unit_ = unit; }

  using Output = std::pair<std::optional<RenderedFrame>, FrameRenderTimings>;
  std::expected<Output, RenderingError> render_with_timings(const ProjectUniforms& uniforms,
                                                            const decoder::DecodedSegmentFrames& frames,
                                                            RendererLayers& layers, bool display_flag);
  std::expected<std::optional<RenderedFrame>, RenderingError> render_pipelined(
      const ProjectUniforms& uniforms, const decoder::DecodedSegmentFrames& frames, RendererLayers& layers,
      bool display_flag);
  // Waits for this frame's own pixels.
  std::expected<RenderedFrame, RenderingError> render(const ProjectUniforms& uniforms,
                                                      const decoder::DecodedSegmentFrames& frames,
                                                      RendererLayers& layers, bool display_flag);
  // The oldest frame not yet handed out (one kept across a retry first, then
  // the one in flight); none when nothing is left.
  std::expected<std::optional<RenderedFrame>, RenderingError> wait_pending_readback();

  // Records layer preparation and passes into `encoder` on the session,
  // without the readback (the NV12 and transition paths end frames their
  // own way). Creates or resizes the session first.
  std::expected<void, RenderingError> record_frame(const ProjectUniforms& uniforms,
                                                   const decoder::DecodedSegmentFrames& frames, RendererLayers& layers,
                                                   bool display_flag, gpu::CommandEncoder& encoder,
                                                   FrameRenderTimings& timings);

  // NV12 for export: on a hardware GPU (or with RIX_RENDER_FORCE_GPU_NV12=1)
  // the layers and the conversion share one encoder; on a software adapter
  // the RGBA frame is read back and converted on the CPU. Pipelined one
  // frame deep like the RGBA path; a retry keeps the frame in flight.
  std::expected<std::optional<Nv12RenderedFrame>, RenderingError> render_nv12(
      const ProjectUniforms& uniforms, const decoder::DecodedSegmentFrames& frames, RendererLayers& layers,
      bool display_flag, YuvColorSpace space = kUntaggedColorSpace);
  // The oldest NV12 frame not yet handed out, or none.
  std::expected<std::optional<Nv12RenderedFrame>, RenderingError> wait_pending_nv12(
      YuvColorSpace space = kUntaggedColorSpace);

  // A transition frame: the outgoing side rendered and kept by the blend
  // (submitted at once), the incoming side rendered, blended, and finished
  // like any frame (RGBA or NV12), with the same retry.
  void set_transition_blend(std::unique_ptr<TransitionBlend> blend) { transition_ = std::move(blend); }
  std::expected<std::optional<RenderedFrame>, RenderingError> render_transition(const TransitionSide& outgoing,
                                                                                const TransitionSide& incoming,
                                                                                RendererLayers& layers, float progress,
                                                                                std::uint8_t kind);
  std::expected<std::optional<Nv12RenderedFrame>, RenderingError> render_transition_nv12(
      const TransitionSide& outgoing, const TransitionSide& incoming, RendererLayers& layers, float progress,
      std::uint8_t kind, YuvColorSpace space = kUntaggedColorSpace);

  gpu::Device& device() { return *device_; }
  const std::shared_ptr<gpu::Device>& device_handle() const { return device_; }
  bool software_adapter() const { return software_adapter_; }
  std::optional<RenderSession>& session() { return session_; }

 private:
  std::expected<Output, RenderingError> attempt(const ProjectUniforms& uniforms,
                                                const decoder::DecodedSegmentFrames& frames, RendererLayers& layers,
                                                bool display_flag, std::uint32_t attempt_number);
  // Takes the session's frame in flight (kept for the caller) and drops it.
  void drop_session_keeping_output(std::uint32_t frame_number);
  void drop_nv12_keeping_output(YuvColorSpace space);
  // Records both sides and the blend; returns the incoming side's encoder.
  std::expected<gpu::CommandEncoder, RenderingError> record_transition_frames(const TransitionSide& outgoing,
                                                                              const TransitionSide& incoming,
                                                                              RendererLayers& layers, float progress,
                                                                              std::uint8_t kind);

  std::shared_ptr<gpu::Device> device_;
  bool software_adapter_ = false;
  bool first_render_pending_ = true;
  std::optional<RenderSession> session_;
  std::deque<RenderedFrame> kept_;
  std::optional<RgbaToNv12Converter> nv12_converter_;
  std::shared_ptr<Nv12BufferPool> nv12_pool_ = Nv12BufferPool::create(6);
  std::deque<Nv12RenderedFrame> kept_nv12_;
  std::unique_ptr<TransitionBlend> transition_;
  FaultHook fault_hook_;
  std::chrono::milliseconds pause_unit_{100};
};

// Whether a render error is the transient mapping fault a retry may cure.
bool is_retryable_gpu_error(const RenderingError& error);

}  // namespace rix::rendering
