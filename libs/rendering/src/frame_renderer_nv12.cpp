// The NV12 render path of FrameRenderer.
#include "gpu_retry.h"
#include "rix/rendering/frame_renderer.h"

namespace rix::rendering {

std::expected<std::optional<Nv12RenderedFrame>, RenderingError> FrameRenderer::render_nv12(
    const ProjectUniforms& uniforms, const decoder::DecodedSegmentFrames& frames, RendererLayers& layers,
    bool display_flag, YuvColorSpace space) {
  using Out = std::optional<Nv12RenderedFrame>;
  const auto path = choose_nv12_path(software_adapter_);
  const FrameTiming timing{uniforms.output_size.width, uniforms.output_size.height, uniforms.frame_number,
                           uniforms.frame_rate};
  auto reset = [&] { drop_nv12_keeping_output(space); };
  auto one = [&](std::uint32_t attempt_number) -> std::expected<Out, detail::AttemptError> {
    if (!nv12_converter_) {
      auto c = RgbaToNv12Converter::create(*device_);
      if (!c)
        return std::unexpected(detail::AttemptError{RenderingError::device_poll_failed(c.error().display()), false});
      nv12_converter_.emplace(std::move(*c));
    }
    auto encoder = device_->create_command_encoder("Render Encoder (NV12)");
    FrameRenderTimings timings;
    if (auto r = record_frame(uniforms, frames, layers, display_flag, encoder, timings); !r) {
      return std::unexpected(detail::AttemptError{r.error(), false});
    }
    if (fault_hook_) {
      if (auto fault = fault_hook_(uniforms.frame_number, attempt_number)) {
        return std::unexpected(detail::AttemptError{*fault, is_retryable_gpu_error(*fault)});
      }
    }
    auto out = finish_nv12_frame(path, *nv12_converter_, *session_, *device_, timing, space, std::move(encoder),
                                 nv12_pool_.get());
    if (!out) return std::unexpected(detail::AttemptError{out.error(), is_retryable_gpu_error(out.error())});
    return std::move(*out);
  };
  auto out = detail::run_with_gpu_retry<Out>("Retrying NV12 frame render after GPU error", uniforms.frame_number,
                                             pause_unit_, reset, one);
  if (!out) return out;
  return detail::oldest_first(kept_nv12_, std::move(*out));
}

void FrameRenderer::drop_nv12_keeping_output(YuvColorSpace space) {
  // Keep the frame in flight before the session and converter go.
  if (session_ && nv12_converter_) {
    auto kept = take_pending_nv12(choose_nv12_path(software_adapter_), *nv12_converter_, *session_, *device_, space,
                                  nv12_pool_.get());
    if (kept && *kept) kept_nv12_.push_back(std::move(**kept));
  }
  session_.reset();
  nv12_converter_.reset();
}

std::expected<std::optional<Nv12RenderedFrame>, RenderingError> FrameRenderer::wait_pending_nv12(YuvColorSpace space) {
  if (!kept_nv12_.empty()) {
    auto f = std::move(kept_nv12_.front());
    kept_nv12_.pop_front();
    return f;
  }
  if (!session_ || !nv12_converter_) return std::optional<Nv12RenderedFrame>{};
  return take_pending_nv12(choose_nv12_path(software_adapter_), *nv12_converter_, *session_, *device_, space,
                           nv12_pool_.get());
}

}  // namespace rix::rendering
