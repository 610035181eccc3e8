// Moving a 1080p RGBA frame to and from the GPU on the adapter the loader
// gives (lavapipe in CI: run with VK_DRIVER_FILES pointing at it): a queue
// write through the staging ring into a texture, and a texture copied into a
// mapped buffer and read back. Beside them, a plain memcpy of the same bytes
// as the floor.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "rix/gpu/adapter.h"
#include "rix/gpu/device.h"
#include "rix/gpu/instance.h"

namespace {

constexpr std::uint32_t kW = 1920;
constexpr std::uint32_t kH = 1080;

struct Gpu {
  std::shared_ptr<rix::gpu::Instance> instance;
  std::shared_ptr<rix::gpu::Device> device;
  std::shared_ptr<rix::gpu::Texture> texture;
  std::shared_ptr<rix::gpu::Buffer> readback;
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
    auto tex = device->create_texture({"frame",
                                       {kW, kH},
                                       rix::gpu::TextureFormat::Rgba8Unorm,
                                       rix::gpu::texture_usage::CopyDst | rix::gpu::texture_usage::CopySrc});
    auto buf = device->create_buffer({"readback", std::uint64_t{kW} * kH * 4, rix::gpu::buffer_usage::MapRead});
    if (!tex || !buf) return;
    texture = *tex;
    readback = *buf;
    ok = true;
  }
};

Gpu& gpu() {
  static Gpu g;
  return g;
}

void BM_QueueWriteTexture1080p(benchmark::State& state) {
  auto& g = gpu();
  if (!g.ok) return state.SkipWithError("no GPU adapter");
  std::vector<std::byte> frame(std::size_t{kW} * kH * 4, std::byte{0x7F});
  for (auto _ : state) {
    if (!g.device->queue().write_texture(g.texture, frame, kW * 4)) return state.SkipWithError("write failed");
    auto encoder = g.device->create_command_encoder("write");
    auto commands = encoder.finish();
    auto index = g.device->queue().submit(*commands);
    if (!index || !g.device->wait(*index, std::chrono::seconds(10))) return state.SkipWithError("submit failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(frame.size()));
}
BENCHMARK(BM_QueueWriteTexture1080p)->Unit(benchmark::kMillisecond);

void BM_ReadBackTexture1080p(benchmark::State& state) {
  auto& g = gpu();
  if (!g.ok) return state.SkipWithError("no GPU adapter");
  std::vector<std::byte> out(std::size_t{kW} * kH * 4);
  for (auto _ : state) {
    auto encoder = g.device->create_command_encoder("readback");
    encoder.copy_texture_to_buffer(g.texture, g.readback, 0, kW * 4);
    auto commands = encoder.finish();
    if (!commands || !g.device->queue().submit(*commands)) return state.SkipWithError("submit failed");
    auto bytes = g.device->map_read(g.readback, std::chrono::seconds(10));
    if (!bytes) return state.SkipWithError("map failed");
    std::memcpy(out.data(), bytes->data(), out.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(out.size()));
}
BENCHMARK(BM_ReadBackTexture1080p)->Unit(benchmark::kMillisecond);

void BM_Memcpy1080pFloor(benchmark::State& state) {
  std::vector<std::byte> a(std::size_t{kW} * kH * 4, std::byte{1});
  std::vector<std::byte> b(a.size());
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(a.size()));
}
BENCHMARK(BM_Memcpy1080pFloor)->Unit(benchmark::kMillisecond);

}  // namespace
