#include "rix/rendering/frame_renderer.h"

#include "gpu_retry.h"
#include "rix/log/log.h"
#include "rix/rendering/readiness.h"

namespace rix::rendering {
namespace {

constexpr std::string_view kTarget = "rix_rendering";
using Clock = std::chrono::steady_clock;

std::chrono::nanoseconds since(Clock::time_point t0) {
  const auto d = Clock::now() - t0;
  return d.count() > 0 ? std::chrono::duration_cast<std::chrono::nanoseconds>(d) : std::chrono::nanoseconds{0};
}

FrameTiming timing_of(const ProjectUniforms& u) {
  return {u.output_size.width, u.output_size.height, u.frame_number, u.frame_rate};
}

}  // namespace

bool is_retryable_gpu_error(const RenderingError& error) {
  return error.kind() == RenderingError::Kind::BufferMappingWaitFailed ||
         error.kind() == RenderingError::Kind::BufferMappingFailed;
}

FrameRenderer::FrameRenderer(std::shared_ptr<gpu::Device> device, bool software_adapter)
    : device_(std::move(device)), software_adapter_(software_adapter) {}

std::expected<void, RenderingError> FrameRenderer::record_frame(const ProjectUniforms& uniforms,
                                                                const decoder::DecodedSegmentFrames& frames,
                                                                RendererLayers& layers, bool display_flag,
                                                                gpu::CommandEncoder& encoder,
                                                                FrameRenderTimings& timings) {
  const auto w = uniforms.output_size.width;
  const auto h = uniforms.output_size.height;
  if (!session_) {
    auto s = RenderSession::create(*device_, w, h);
    if (!s) return std::unexpected(RenderingError::device_poll_failed(s.error().display()));
    session_.emplace(std::move(*s));
  }
  if (auto s = session_->update_texture_size(*device_, w, h); !s) {
    return std::unexpected(RenderingError::device_poll_failed(s.error().display()));
  }
  auto t0 = Clock::now();
  PrepareContext prep{*device_, encoder, uniforms, frames, display_flag};
  auto prepared = layers.prepare_with_timings(prep);
  if (!prepared) return std::unexpected(prepared.error());
  timings.stages = *prepared;
  timings.stages[0] = since(t0);
  t0 = Clock::now();
  PassContext pass{*device_, encoder, *session_, uniforms, display_flag};
  if (auto r = layers.render(pass); !r) return std::unexpected(r.error());
  timings.stages[11] = since(t0);
  return {};
}

std::expected<FrameRenderer::Output, RenderingError> FrameRenderer::attempt(const ProjectUniforms& uniforms,
                                                                            const decoder::DecodedSegmentFrames& frames,
                                                                            RendererLayers& layers, bool display_flag,
                                                                            std::uint32_t attempt_number) {
  FrameRenderTimings timings;
  auto encoder = device_->create_command_encoder("Render Encoder");
  if (auto r = record_frame(uniforms, frames, layers, display_flag, encoder, timings); !r) {
    return std::unexpected(r.error());
  }
  if (fault_hook_) {
    if (auto fault = fault_hook_(uniforms.frame_number, attempt_number)) return std::unexpected(*fault);
  }
  const auto t0 = Clock::now();
  auto done = finish_frame_readback(*session_, *device_, timing_of(uniforms), std::move(encoder));
  if (!done) return std::unexpected(done.error());
  timings.stages[12] = since(t0);
  timings.stages[13] = done->second.wait;
  timings.stages[14] = done->second.resize;
  timings.stages[15] = done->second.submit;
  return Output{std::move(done->first), timings};
}

void FrameRenderer::drop_session_keeping_output(std::uint32_t frame_number) {
  if (!session_) return;
  auto kept = session_->take_pending_output(*device_);
  if (!kept) {
    log::warn(kTarget, "Frame in flight lost before GPU retry",
              {{"frame_number", frame_number}, {"error", kept.error().display()}});
  } else if (*kept) {
    kept_.push_back(std::move(**kept));
  }
  session_.reset();
}

std::expected<FrameRenderer::Output, RenderingError> FrameRenderer::render_with_timings(
    const ProjectUniforms& uniforms, const decoder::DecodedSegmentFrames& frames, RendererLayers& layers,
    bool display_flag) {
  std::optional<Phase> phase;
  if (first_render_pending_) {
    first_render_pending_ = false;
    phase.emplace(Phase::start("frame.rgba_first_render"));
  }
  const auto frame_number = uniforms.frame_number;
  auto out = detail::run_with_gpu_retry<Output>(
      "Retrying frame render after GPU error", frame_number, pause_unit_,
      [&] { drop_session_keeping_output(frame_number); },
      [&](std::uint32_t n) -> std::expected<Output, detail::AttemptError> {
        auto one = attempt(uniforms, frames, layers, display_flag, n);
        if (one) return std::move(*one);
        const auto& e = one.error();
        if (e.kind() == RenderingError::Kind::BufferMappingWaitFailed) {
          log::warn(kTarget, "GPU buffer mapping failed, will retry", {{"frame_number", frame_number}, {"attempt", n}});
        } else if (e.kind() == RenderingError::Kind::BufferMappingFailed) {
          log::warn(kTarget, "GPU buffer async error, will retry",
                    {{"frame_number", frame_number}, {"attempt", n}, {"error", e.display()}});
        }
        return std::unexpected(detail::AttemptError{e, is_retryable_gpu_error(e)});
      });
  if (!out) return out;
  if (phase) phase->finish("submitted");
  out->first = detail::oldest_first(kept_, std::move(out->first));
  return out;
}

std::expected<std::optional<RenderedFrame>, RenderingError> FrameRenderer::render_pipelined(
    const ProjectUniforms& uniforms, const decoder::DecodedSegmentFrames& frames, RendererLayers& layers,
    bool display_flag) {
  auto out = render_with_timings(uniforms, frames, layers, display_flag);
  if (!out) return std::unexpected(out.error());
  return std::move(out->first);
}

std::expected<RenderedFrame, RenderingError> FrameRenderer::render(const ProjectUniforms& uniforms,
                                                                   const decoder::DecodedSegmentFrames& frames,
                                                                   RendererLayers& layers, bool display_flag) {
  auto out = render_pipelined(uniforms, frames, layers, display_flag);
  if (!out) return std::unexpected(out.error());
  if (*out) return std::move(**out);
  auto pending = wait_pending_readback();
  if (!pending) return std::unexpected(pending.error());
  if (!*pending) return std::unexpected(RenderingError::buffer_mapping_wait_failed());
  return std::move(**pending);
}

std::expected<std::optional<RenderedFrame>, RenderingError> FrameRenderer::wait_pending_readback() {
  if (!kept_.empty()) {
    auto f = std::move(kept_.front());
    kept_.pop_front();
    return f;
  }
  if (!session_) return std::optional<RenderedFrame>{};
  return session_->take_pending_output(*device_);
}

}  // namespace rix::rendering
