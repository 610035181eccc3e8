// NV12 -> RGBA at 1920 x 1080 in BT.709 limited range: the renderer's CPU
// conversion (rows over threads from 1920 x 1080 on; 1920 x 1079 stays on
// the calling thread) against swscale with the same matrix and range, one
// thread and several, in the same run.

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <random>
#include <vector>

#include "rix/rendering/cpu_yuv.h"

namespace {

using rix::rendering::kRecordingColorSpace;

constexpr int kW = 1920;
constexpr int kH = 1080;

struct Planes {
  std::vector<std::uint8_t> y = std::vector<std::uint8_t>(std::size_t{kW} * kH);
  std::vector<std::uint8_t> uv = std::vector<std::uint8_t>(std::size_t{kW} * kH / 2);
  std::vector<std::uint8_t> out = std::vector<std::uint8_t>(std::size_t{kW} * kH * 4);

  Planes() {
    std::mt19937 rng(1);
    for (auto& b : y) b = static_cast<std::uint8_t>(16 + rng() % 220);
    for (auto& b : uv) b = static_cast<std::uint8_t>(16 + rng() % 225);
  }
};

void BM_Ours(benchmark::State& state) {
  Planes p;
  const auto h = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    rix::rendering::nv12_to_rgba_simd_with_progress(p.y, p.uv, kW, h, kW, kW, p.out, kRecordingColorSpace);
    benchmark::DoNotOptimize(p.out.data());
  }
  state.SetLabel(h == kH ? "threads" : "one thread");
}
BENCHMARK(BM_Ours)->Arg(kH)->Arg(kH - 1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Swscale(benchmark::State& state) {
  Planes p;
  SwsContext* sws = sws_alloc_context();
  av_opt_set_int(sws, "srcw", kW, 0);
  av_opt_set_int(sws, "srch", kH, 0);
  av_opt_set_int(sws, "src_format", AV_PIX_FMT_NV12, 0);
  av_opt_set_int(sws, "dstw", kW, 0);
  av_opt_set_int(sws, "dsth", kH, 0);
  av_opt_set_int(sws, "dst_format", AV_PIX_FMT_RGBA, 0);
  av_opt_set_int(sws, "sws_flags", SWS_BILINEAR, 0);
  av_opt_set_int(sws, "threads", state.range(0), 0);
  if (sws_init_context(sws, nullptr, nullptr) < 0) {
    state.SkipWithError("swscale context");
    sws_freeContext(sws);
    return;
  }
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(sws, bt709, 0, bt709, 1, 0, 1 << 16, 1 << 16);
  const std::uint8_t* in[4] = {p.y.data(), p.uv.data(), nullptr, nullptr};
  const int in_stride[4] = {kW, kW, 0, 0};
  std::uint8_t* out[4] = {p.out.data(), nullptr, nullptr, nullptr};
  const int out_stride[4] = {kW * 4, 0, 0, 0};
  for (auto _ : state) {
    sws_scale(sws, in, in_stride, 0, kH, out, out_stride);
    benchmark::DoNotOptimize(p.out.data());
  }
  sws_freeContext(sws);
  state.SetLabel(state.range(0) == 1 ? "one thread" : "threads");
}
BENCHMARK(BM_Swscale)->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
