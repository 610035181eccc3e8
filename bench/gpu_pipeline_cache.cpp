// Creating a render pipeline with an empty pipeline cache (the driver
// compiles it) against one seeded with the data a first creation left (what
// shader_cache.bin gives a later run).

#include <benchmark/benchmark.h>

#include "gradient_frag.spv.h"
#include "gradient_vert.spv.h"
#include "rix/gpu/adapter.h"
#include "rix/gpu/device.h"
#include "rix/gpu/instance.h"

namespace {

struct Gpu {
  std::shared_ptr<rix::gpu::Instance> instance;
  std::shared_ptr<rix::gpu::Device> device;
  std::shared_ptr<rix::gpu::ShaderModule> vs;
  std::shared_ptr<rix::gpu::ShaderModule> fs;
  std::shared_ptr<rix::gpu::BindGroupLayout> layout;
  std::vector<std::byte> warm;
  bool ok = false;

  Gpu() {
    auto inst = rix::gpu::Instance::create({false, {}, {}});
    if (!inst) return;
    instance = *inst;
    auto adapter = rix::gpu::request_adapter(*instance, {rix::gpu::PowerPreference::HighPerformance, false});
    if (!adapter) adapter = rix::gpu::request_adapter(*instance, {rix::gpu::PowerPreference::LowPower, true});
    if (!adapter) return;
    auto dev = adapter->request_device({"bench", {true, true}, {}});
    if (!dev) return;
    device = *dev;
    auto v = device->create_shader_module({"vs", rix::gpu::test_shaders::gradient_vert});
    auto f = device->create_shader_module({"fs", rix::gpu::test_shaders::gradient_frag});
    auto l =
        device->create_bind_group_layout({"g",
                                          {{0, rix::gpu::shader_stage::Fragment, rix::gpu::BindingType::SampledTexture},
                                           {1, rix::gpu::shader_stage::Fragment, rix::gpu::BindingType::Sampler}}});
    if (!v || !f || !l) return;
    vs = *v;
    fs = *f;
    layout = *l;
    auto cache = device->create_pipeline_cache({"warm", {}, true});
    if (!cache || !create(*cache)) return;
    warm = (*cache)->data();
    ok = true;
  }

  bool create(const std::shared_ptr<rix::gpu::PipelineCache>& cache) {
    auto p = device->create_render_pipeline({"bench",
                                             {layout},
                                             {vs, "vs_main"},
                                             {fs, "fs_main"},
                                             {rix::gpu::TextureFormat::Rgba8Unorm, std::nullopt},
                                             rix::gpu::PrimitiveTopology::TriangleList,
                                             cache});
    return p.has_value();
  }
};

Gpu& gpu() {
  static Gpu g;
  return g;
}

void run(benchmark::State& state, bool seeded) {
  auto& g = gpu();
  if (!g.ok) return state.SkipWithError("no GPU adapter");
  for (auto _ : state) {
    std::span<const std::byte> data;
    if (seeded) data = g.warm;
    auto cache = g.device->create_pipeline_cache({"cache", data, true});
    if (!cache || !g.create(*cache)) return state.SkipWithError("pipeline creation failed");
  }
}

void BM_RenderPipelineColdCache(benchmark::State& state) { run(state, false); }
void BM_RenderPipelineWarmCache(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_RenderPipelineColdCache)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderPipelineWarmCache)->Unit(benchmark::kMillisecond);

}  // namespace
