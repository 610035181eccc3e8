// One output frame at 1080p through FrameRenderer on the adapter the loader
// gives (lavapipe in CI), steady state, pipelined as in an export:
// - NV12 export frame, GPU path: the layer passes and the RGBA-to-NV12
//   compute pass in one encoder, NV12 bytes read back;
// - NV12 export frame, CPU path (the software adapter's): the RGBA readback
//   and the CPU conversion;
// - RGBA frame (the preview/GIF path).
// The layer set holds a background that fills the frame; the composed
// layers (display, blur, shadow) are measured once they are in the set.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "rix/gpu/adapter.h"
#include "rix/gpu/device.h"
#include "rix/gpu/instance.h"
#include "rix/rendering/frame_renderer.h"
#include "rix/rendering/layer_slots.h"

namespace {

using namespace rix::rendering;

class FillLayer : public FrameLayer {
 public:
  std::expected<void, RenderingError> prepare(PrepareContext&) override { return {}; }
  bool has_content(const ProjectUniforms&) const override { return true; }
  std::expected<void, RenderingError> record(PassContext& ctx) override {
    const float g = static_cast<float>(ctx.uniforms.frame_number % 256) / 255.0F;
    ctx.encoder.begin_render_pass(
        {.label = "Render Pass", .target = ctx.session.finished(), .clear = std::array<float, 4>{0.2F, g, 0.6F, 1}});
    ctx.encoder.end_render_pass();
    return {};
  }
};

std::shared_ptr<rix::gpu::Device> device() {
  static std::shared_ptr<rix::gpu::Instance> instance;
  static std::shared_ptr<rix::gpu::Device> dev;
  if (dev) return dev;
  auto inst = rix::gpu::Instance::create({false, {}, {}});
  if (!inst) return nullptr;
  instance = *inst;
  auto adapter = rix::gpu::request_adapter(*instance, {rix::gpu::PowerPreference::HighPerformance, false});
  if (!adapter) adapter = rix::gpu::request_adapter(*instance, {rix::gpu::PowerPreference::LowPower, true});
  if (!adapter) return nullptr;
  auto d = adapter->request_device({"bench", {}, {}});
  if (!d) return nullptr;
  dev = *d;
  return dev;
}

RendererLayers fill_layers(rix::gpu::Device& d) {
  return RendererLayers::create(d, false, true, [](LayerSlot slot, rix::gpu::Device&) -> std::unique_ptr<FrameLayer> {
    if (slot == LayerSlot::BackgroundFill) return std::make_unique<FillLayer>();
    return nullptr;
  });
}

ProjectUniforms frame(std::uint32_t n) {
  ProjectUniforms u;
  u.output_size = {1920, 1080};
  u.frame_number = n;
  u.frame_rate = 60;
  return u;
}

// software = true takes the RGBA readback + CPU conversion branch.
void BM_Nv12ExportFrame(benchmark::State& state) {
  auto d = device();
  if (!d) return state.SkipWithError("no GPU adapter");
  const bool software = state.range(0) != 0;
  FrameRenderer r(d, software);
  auto layers = fill_layers(*d);
  std::uint32_t n = 0;
  for (int i = 0; i < 3; ++i) {
    if (!r.render_nv12(frame(n++), {}, layers, true)) return state.SkipWithError("warm-up failed");
  }
  for (auto _ : state) {
    auto f = r.render_nv12(frame(n++), {}, layers, true);
    if (!f || !*f) return state.SkipWithError("frame failed");
    benchmark::DoNotOptimize(f);
  }
  state.SetLabel(software ? "CPU path (RGBA readback + CPU NV12)" : "GPU path (compute NV12 + readback)");
}
BENCHMARK(BM_Nv12ExportFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RgbaFrame(benchmark::State& state) {
  auto d = device();
  if (!d) return state.SkipWithError("no GPU adapter");
  FrameRenderer r(d, true);
  auto layers = fill_layers(*d);
  std::uint32_t n = 0;
  for (int i = 0; i < 3; ++i) {
    if (!r.render_pipelined(frame(n++), {}, layers, true)) return state.SkipWithError("warm-up failed");
  }
  for (auto _ : state) {
    auto f = r.render_pipelined(frame(n++), {}, layers, true);
    if (!f || !*f) return state.SkipWithError("frame failed");
    benchmark::DoNotOptimize(f);
  }
}
BENCHMARK(BM_RgbaFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// A preview frame: gradient background and the 1080p recording as a card
// (15% margin, rounding, shadow), RGBA pipelined. Per-iteration times give
// median and p99 (--benchmark_repetitions); run once with
// MESA_SHADER_CACHE_DISABLE=true for the cold cache.
void BM_PreviewFrame(benchmark::State& state) {
  auto d = device();
  if (!d) return state.SkipWithError("no GPU adapter");
  FrameRenderer r(d, true);
  auto layers = RendererLayers::create(*d, true, true, built_layer_factory(true));
  auto project = std::make_shared<rix::project::ProjectConfiguration>();
  project->background.source = rix::project::GradientSource{};
  std::vector<std::uint8_t> px(std::size_t{1920} * 1080 * 4, 128);
  rix::decoder::DecodedSegmentFrames frames;
  frames.screen_frame =
      rix::decoder::DecodedFrame::from_bytes(px, 1920, 1080, 1920 * 4, 0, rix::decoder::PixelFormat::Rgba);
  auto u = frame(0);
  u.project = project;
  auto& c = u.display;
  const float bounds[4] = {288, 162, 1632, 918};
  std::copy(std::begin(bounds), std::end(bounds), c.target_bounds);
  c.crop_bounds[2] = 1920;
  c.crop_bounds[3] = 1080;
  c.output_size[0] = 1920;
  c.output_size[1] = 1080;
  c.frame_size[0] = 1920;
  c.frame_size[1] = 1080;
  c.target_size[0] = 1344;
  c.target_size[1] = 756;
  c.rounding_px = 40;
  c.shadow = 60;
  c.shadow_size = 30;
  c.shadow_opacity = 50;
  c.shadow_blur = 40;
  std::uint32_t n = 0;
  std::vector<double> ms;
  for (auto _ : state) {
    u.frame_number = n++;
    frames.recording_time = n / 60.0;
    const auto t0 = std::chrono::steady_clock::now();
    auto f = r.render_pipelined(u, frames, layers, true);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (!f) return state.SkipWithError(f.error().display().c_str());
    benchmark::DoNotOptimize(f);
  }
  state.counters["first_ms"] = ms.front();
  std::sort(ms.begin() + 1, ms.end());
  state.counters["median_ms"] = ms[1 + (ms.size() - 1) / 2];
  state.counters["p99_ms"] = ms[1 + (ms.size() - 1) * 99 / 100];
}
BENCHMARK(BM_PreviewFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(60);

}  // namespace
