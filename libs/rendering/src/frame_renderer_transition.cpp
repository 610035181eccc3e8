// Transition frames of FrameRenderer: both sides through the layer set, the
// blend, and the RGBA or NV12 finish with the render paths' retry.
#include <bit>

#include "gpu_retry.h"
#include "rix/rendering/frame_renderer.h"

namespace rix::rendering {
namespace {

FrameTiming timing_of(const ProjectUniforms& u) {
  return {u.output_size.width, u.output_size.height, u.frame_number, u.frame_rate};
}

detail::AttemptError classify(const RenderingError& e) { return {e, is_retryable_gpu_error(e)}; }

}  // namespace

std::uint64_t pack_transition_params(float progress, std::uint8_t kind, bool opaque) {
  return std::uint64_t{std::bit_cast<std::uint32_t>(progress)} | (std::uint64_t{kind} << 32) |
         (std::uint64_t{opaque ? 1U : 0U} << 40);
}

std::expected<gpu::CommandEncoder, RenderingError> FrameRenderer::record_transition_frames(
    const TransitionSide& outgoing, const TransitionSide& incoming, RendererLayers& layers, float progress,
    std::uint8_t kind) {
  FrameRenderTimings timings;
  auto first = device_->create_command_encoder("Outgoing Transition Render Encoder");
  if (auto r = record_frame(outgoing.uniforms, outgoing.frames, layers, outgoing.display_flag, first, timings); !r) {
    return std::unexpected(r.error());
  }
  transition_->capture_outgoing(first, *session_);
  auto commands = first.finish();
  if (!commands) return std::unexpected(RenderingError::device_poll_failed(commands.error().display()));
  if (auto sent = device_->queue().submit(*commands); !sent) {
    return std::unexpected(RenderingError::device_poll_failed(sent.error().display()));
  }
  auto second = device_->create_command_encoder("Incoming Transition Render Encoder");
  if (auto r = record_frame(incoming.uniforms, incoming.frames, layers, incoming.display_flag, second, timings); !r) {
    return std::unexpected(r.error());
  }
  const bool opaque = outgoing.display_flag || incoming.display_flag;
  if (auto r = transition_->blend(*device_, second, *session_, pack_transition_params(progress, kind, opaque)); !r) {
    return std::unexpected(r.error());
  }
  return second;
}

std::expected<std::optional<RenderedFrame>, RenderingError> FrameRenderer::render_transition(
    const TransitionSide& outgoing, const TransitionSide& incoming, RendererLayers& layers, float progress,
    std::uint8_t kind) {
  using Out = std::optional<RenderedFrame>;
  if (!transition_) return render_pipelined(incoming.uniforms, incoming.frames, layers, incoming.display_flag);
  const auto& u = incoming.uniforms;
  auto one = [&](std::uint32_t attempt_number) -> std::expected<Out, detail::AttemptError> {
    if (auto r = transition_->ensure_size(*device_, u.output_size.width, u.output_size.height); !r) {
      return std::unexpected(classify(r.error()));
    }
    auto encoder = record_transition_frames(outgoing, incoming, layers, progress, kind);
    if (!encoder) return std::unexpected(detail::AttemptError{encoder.error(), false});
    if (fault_hook_) {
      if (auto fault = fault_hook_(u.frame_number, attempt_number)) return std::unexpected(classify(*fault));
    }
    auto done = finish_frame_readback(*session_, *device_, timing_of(u), std::move(*encoder));
    if (!done) return std::unexpected(classify(done.error()));
    return std::move(done->first);
  };
  auto out = detail::run_with_gpu_retry<Out>(
      "Retrying transition frame render after GPU error", u.frame_number, pause_unit_,
      [&] { drop_session_keeping_output(u.frame_number); }, one);
  if (!out) return out;
  return detail::oldest_first(kept_, std::move(*out));
}

std::expected<std::optional<Nv12RenderedFrame>, RenderingError> FrameRenderer::render_transition_nv12(
    const TransitionSide& outgoing, const TransitionSide& incoming, RendererLayers& layers, float progress,
    std::uint8_t kind, YuvColorSpace space) {
  using Out = std::optional<Nv12RenderedFrame>;
  if (!transition_) return render_nv12(incoming.uniforms, incoming.frames, layers, incoming.display_flag, space);
  const auto& u = incoming.uniforms;
  const auto path = choose_nv12_path(software_adapter_);
  auto one = [&](std::uint32_t attempt_number) -> std::expected<Out, detail::AttemptError> {
    if (!nv12_converter_) {
      auto c = RgbaToNv12Converter::create(*device_);
      if (!c)
        return std::unexpected(detail::AttemptError{RenderingError::device_poll_failed(c.error().display()), false});
      nv12_converter_.emplace(std::move(*c));
    }
    if (auto r = transition_->ensure_size(*device_, u.output_size.width, u.output_size.height); !r) {
      return std::unexpected(classify(r.error()));
    }
    auto encoder = record_transition_frames(outgoing, incoming, layers, progress, kind);
    if (!encoder) return std::unexpected(detail::AttemptError{encoder.error(), false});
    if (fault_hook_) {
      if (auto fault = fault_hook_(u.frame_number, attempt_number)) return std::unexpected(classify(*fault));
    }
    auto done = finish_nv12_frame(path, *nv12_converter_, *session_, *device_, timing_of(u), space, std::move(*encoder),
                                  nv12_pool_.get());
    if (!done) return std::unexpected(classify(done.error()));
    return std::move(*done);
  };
  auto out = detail::run_with_gpu_retry<Out>(
      "Retrying NV12 transition frame render after GPU error", u.frame_number, pause_unit_,
      [&] { drop_nv12_keeping_output(space); }, one);
  if (!out) return out;
  return detail::oldest_first(kept_nv12_, std::move(*out));
}

}  // namespace rix::rendering
