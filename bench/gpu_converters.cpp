// The renderer's converters at 1080p (BT.709 limited, as our recordings are
// tagged) on the adapter the loader gives (lavapipe in CI: run with
// VK_DRIVER_FILES pointing at it), GPU path beside CPU path in one run:
// - NV12 planes to an RGBA texture: uploaded and converted by the compute
//   pass, or converted on the CPU and the image uploaded; each to the end of
//   the GPU work;
// - a rendered RGBA texture to NV12 bytes in memory: the compute pass and the
//   NV12 readback, or the RGBA readback and the CPU conversion (the software
//   adapter's path); both pipelined as in an export, steady state.

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

#include "rix/gpu/adapter.h"
#include "rix/gpu/device.h"
#include "rix/gpu/instance.h"
#include "rix/rendering/cpu_yuv.h"
#include "rix/rendering/nv12_output.h"
#include "rix/rendering/yuv_converter.h"

namespace {

using namespace rix::rendering;

constexpr std::uint32_t kW = 1920;
constexpr std::uint32_t kH = 1080;
constexpr YuvColorSpace kSpace{YuvMatrix::Bt709, YuvRange::Limited};

std::vector<std::uint8_t> noise(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

struct Gpu {
  std::shared_ptr<rix::gpu::Instance> instance;
  std::shared_ptr<rix::gpu::Device> device;
  bool ok = false;

  Gpu() {
    auto inst = rix::gpu::Instance::create({false, {}, {}});
    if (!inst) return;
    instance = *inst;
    auto adapter = rix::gpu::request_adapter(*instance, {rix::gpu::PowerPreference::HighPerformance, false});
    if (!adapter) adapter = rix::gpu::request_adapter(*instance, {rix::gpu::PowerPreference::LowPower, true});
    if (!adapter) return;
    auto dev = adapter->request_device({"bench", {}, {}});
    if (!dev) return;
    device = *dev;
    ok = true;
  }
  bool submit_and_wait(rix::gpu::CommandEncoder encoder) {
    auto commands = encoder.finish();
    if (!commands) return false;
    auto index = device->queue().submit(*commands);
    return index && device->wait(*index, std::chrono::seconds(10));
  }
};

Gpu& gpu() {
  static Gpu g;
  return g;
}

struct Planes {
  std::vector<std::uint8_t> y = noise(std::size_t{kW} * kH, 1);
  std::vector<std::uint8_t> uv = noise(std::size_t{kW} * kH / 2, 2);
};

void yuv_to_rgba(benchmark::State& state, bool on_gpu) {
  auto& g = gpu();
  if (!g.ok) return state.SkipWithError("no GPU adapter");
  auto pipelines = YuvConverterPipelines::create(*g.device);
  if (!pipelines) return state.SkipWithError("pipelines");
  auto converter = YuvToRgbaConverter::create(*g.device, *pipelines);
  if (!converter) return state.SkipWithError("converter");
  Planes p;
  for (auto _ : state) {
    auto encoder = g.device->create_command_encoder("bench");
    auto out = on_gpu ? converter->convert_nv12_to_encoder(*g.device, encoder, p.y, p.uv, kW, kH, kW, kW, kSpace)
                      : converter->convert_nv12_cpu(*g.device, p.y, p.uv, kW, kH, kW, kW, kSpace);
    if (!out || !g.submit_and_wait(std::move(encoder))) return state.SkipWithError("conversion failed");
  }
}

void BM_Nv12ToRgba1080pGpu(benchmark::State& state) { yuv_to_rgba(state, true); }
void BM_Nv12ToRgba1080pCpuThenUpload(benchmark::State& state) { yuv_to_rgba(state, false); }

// The CPU conversion alone (threaded), without the upload.
void BM_Nv12ToRgba1080pCpuOnly(benchmark::State& state) {
  Planes p;
  std::vector<std::uint8_t> out(std::size_t{kW} * kH * 4);
  for (auto _ : state) {
    nv12_to_rgba_simd_with_progress(p.y, p.uv, kW, kH, kW, kW, out, kSpace);
    benchmark::DoNotOptimize(out.data());
  }
}

void rgba_to_nv12(benchmark::State& state, Nv12Path path) {
  auto& g = gpu();
  if (!g.ok) return state.SkipWithError("no GPU adapter");
  auto session = RenderSession::create(*g.device, kW, kH);
  auto converter = RgbaToNv12Converter::create(*g.device);
  if (!session || !converter) return state.SkipWithError("set-up failed");
  const auto pixels = noise(std::size_t{kW} * kH * 4, 3);
  if (!g.device->queue().write_texture(session->finished(), std::as_bytes(std::span(pixels)), kW * 4)) {
    return state.SkipWithError("upload failed");
  }
  auto pool = Nv12BufferPool::create(6);
  std::uint32_t n = 0;
  for (auto _ : state) {
    auto done = finish_nv12_frame(path, *converter, *session, *g.device, {kW, kH, n++, 60}, kSpace,
                                  g.device->create_command_encoder("frame"), pool.get());
    if (!done) return state.SkipWithError(done.error().display().c_str());
    benchmark::DoNotOptimize(done->has_value());
  }
  if (!take_pending_nv12(path, *converter, *session, *g.device, kSpace, pool.get())) {
    return state.SkipWithError("last frame failed");
  }
}

void BM_RgbaToNv12_1080pGpu(benchmark::State& state) { rgba_to_nv12(state, Nv12Path::Gpu); }
void BM_RgbaToNv12_1080pReadbackThenCpu(benchmark::State& state) { rgba_to_nv12(state, Nv12Path::Cpu); }

// The CPU conversion alone (one thread), without the readback.
void BM_RgbaToNv12_1080pCpuOnly(benchmark::State& state) {
  const auto pixels = noise(std::size_t{kW} * kH * 4, 3);
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    if (!convert_rgba_to_nv12(pixels, kW, kH, kW * 4, kSpace, out)) return state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(out.data());
  }
}

}  // namespace

BENCHMARK(BM_Nv12ToRgba1080pGpu)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Nv12ToRgba1080pCpuThenUpload)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Nv12ToRgba1080pCpuOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RgbaToNv12_1080pGpu)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RgbaToNv12_1080pReadbackThenCpu)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RgbaToNv12_1080pCpuOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
