// A 1080p preview frame of the render layers on the adapter the loader gives
// (lavapipe in CI: run with VK_DRIVER_FILES pointing at it): a new 1080p RGBA
// screen frame uploaded, the gradient background drawn and blurred (two
// passes), the display card with rounding, shadow and border drawn over it,
// to the end of the GPU work. Median and p99 are reported as counters against
// the 16.7 ms budget of a 60 fps preview; "first frame" includes creating
// every pipeline in this process. The peer is ffmpeg composing the same
// frame (scale, pad, overlay, boxblur) per frame in the same run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "rix/gpu/adapter.h"
#include "rix/gpu/command.h"
#include "rix/gpu/device.h"
#include "rix/gpu/instance.h"
#include "rix/rendering/background_effects.h"
#include "rix/rendering/background_layer.h"
#include "rix/rendering/display_layer.h"
#include "rix/test_support/golden_image.h"

namespace {

using namespace rix::rendering;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kW = 1920;
constexpr std::uint32_t kH = 1080;

std::vector<std::uint8_t> screen_pixels(std::uint32_t shift) {
  std::vector<std::uint8_t> v(std::size_t{kW} * kH * 4);
  for (std::uint32_t y = 0; y < kH; ++y) {
    for (std::uint32_t x = 0; x < kW; ++x) {
      auto* p = &v[(std::size_t{y} * kW + x) * 4];
      p[0] = static_cast<std::uint8_t>(x + shift);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = static_cast<std::uint8_t>((x ^ y) & 0xFF);
      p[3] = 255;
    }
  }
  return v;
}

CompositeVideoFrameUniforms card() {
  CompositeVideoFrameUniforms u;
  u.crop_bounds[2] = kW;
  u.crop_bounds[3] = kH;
  const float bounds[4] = {288, 162, 1632, 918};
  std::memcpy(u.target_bounds, bounds, sizeof bounds);
  u.output_size[0] = kW;
  u.output_size[1] = kH;
  u.frame_size[0] = kW;
  u.frame_size[1] = kH;
  u.target_size[0] = 1344;
  u.target_size[1] = 756;
  u.rounding_px = 40;
  u.rounding_type = 1;
  u.shadow = 80;
  u.shadow_size = 20;
  u.shadow_opacity = 60;
  u.shadow_blur = 50;
  u.border_enabled = 1;
  u.border_width = 4;
  u.border_color[0] = u.border_color[1] = u.border_color[2] = 1;
  u.border_color[3] = 0.6F;
  return u;
}

struct Preview {
  std::shared_ptr<rix::gpu::Instance> instance;
  std::shared_ptr<rix::gpu::Device> device;
  std::unique_ptr<BackgroundLayer> background;
  std::unique_ptr<BlurLayer> blur;
  std::unique_ptr<DisplayLayer> display;
  std::shared_ptr<rix::gpu::Texture> a;
  std::shared_ptr<rix::gpu::Texture> b;
  BackgroundTextureCache cache{8};
  std::vector<rix::decoder::DecodedFrame> frames;
  std::uint32_t n = 0;
  bool with_blur = true;
  bool with_card = true;
  std::string error;

  bool open() {
    auto inst = rix::gpu::Instance::create({false, {}, {}});
    if (!inst) return fail("instance");
    instance = *inst;
    auto adapter = rix::gpu::request_adapter(*instance, {rix::gpu::PowerPreference::HighPerformance, false});
    if (!adapter) adapter = rix::gpu::request_adapter(*instance, {rix::gpu::PowerPreference::LowPower, true});
    if (!adapter) return fail("no GPU adapter");
    auto dev = adapter->request_device({"bench", {}, {}});
    if (!dev) return fail("device");
    device = *dev;
    for (std::uint32_t i = 0; i < 2; ++i) {
      frames.push_back(rix::decoder::DecodedFrame::from_bytes(screen_pixels(i * 40), kW, kH, kW * 4, 0,
                                                              rix::decoder::PixelFormat::Rgba));
    }
    return true;
  }
  bool fail(std::string what) {
    error = std::move(what);
    return false;
  }
  // Pipelines and targets (the cold part).
  bool create_layers() {
    auto composite = CompositeVideoFramePipeline::create(*device);
    auto yuv = YuvConverterPipelines::create(*device);
    if (!composite || !yuv) return fail("pipelines");
    auto bg = BackgroundLayer::create(*device);
    auto bl = BlurLayer::create(*device);
    auto dl = DisplayLayer::create(*device, *composite, *yuv, false);
    if (!bg || !bl || !dl) return fail("layers");
    background = std::move(*bg);
    blur = std::move(*bl);
    display = std::move(*dl);
    for (auto* t : {&a, &b}) {
      auto made =
          device->create_texture({"target",
                                  {kW, kH},
                                  rix::gpu::TextureFormat::Rgba8Unorm,
                                  rix::gpu::texture_usage::RenderAttachment | rix::gpu::texture_usage::TextureBinding |
                                      rix::gpu::texture_usage::CopySrc});
      if (!made) return fail("targets");
      *t = *made;
    }
    return true;
  }
  bool frame() {
    const BackgroundGradient gradient{{0.10F, 0.15F, 0.40F, 1}, {0.85F, 0.45F, 0.55F, 1}, 135, 30, 50};
    if (!background->prepare(*device, gradient, {{kW, kH}, n, 60}, cache)) return fail("background");
    if (!blur->prepare(*device, 60, {kW, kH})) return fail("blur");
    auto encoder = device->create_command_encoder("preview");
    const auto& f = frames[n % 2];
    if (!display->prepare_with_encoder(*device, &f, static_cast<float>(n) / 60.0F, card(), encoder)) {
      return fail("display");
    }
    encoder.begin_render_pass({"background", a, std::array<float, 4>{0, 0, 0, 1}});
    background->render(encoder);
    encoder.end_render_pass();
    if (with_blur) {
      encoder.begin_render_pass({"blur h", b, std::nullopt});
      if (!blur->render_pass(*device, encoder, a, BlurLayer::Direction::Horizontal)) return fail("blur h");
      encoder.end_render_pass();
      encoder.begin_render_pass({"blur v", a, std::nullopt});
      if (!blur->render_pass(*device, encoder, b, BlurLayer::Direction::Vertical)) return fail("blur v");
      encoder.end_render_pass();
    }
    display->copy_pending(encoder);
    if (with_card) {
      encoder.begin_render_pass({"display", a, std::nullopt});
      display->render(encoder);
      encoder.end_render_pass();
    }
    auto commands = encoder.finish();
    if (!commands) return fail("encode");
    auto index = device->queue().submit(*commands);
    if (!index || !device->wait(*index, std::chrono::seconds(10))) return fail("submit");
    ++n;
    return true;
  }
};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void report(benchmark::State& state, std::vector<double> times) {
  if (times.empty()) return;
  std::sort(times.begin(), times.end());
  state.counters["median_ms"] = times[times.size() / 2];
  state.counters["p99_ms"] = times[std::min(times.size() - 1, times.size() * 99 / 100)];
  state.counters["budget_ms"] = 16.7;
}

void BM_PreviewFrame1080pFirstFrame(benchmark::State& state) {
  for (auto _ : state) {
    Preview p;
    if (!p.open()) return state.SkipWithError(p.error.c_str());
    const auto start = Clock::now();
    if (!p.create_layers() || !p.frame()) return state.SkipWithError(p.error.c_str());
    state.SetIterationTime(ms_since(start) / 1000.0);
    state.counters["first_frame_ms"] = ms_since(start);
  }
}
BENCHMARK(BM_PreviewFrame1080pFirstFrame)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// range(0): 1 with the background blur, range(1): 1 with the card.
void BM_PreviewFrame1080pWarm(benchmark::State& state) {
  Preview p;
  p.with_blur = state.range(0) != 0;
  p.with_card = state.range(1) != 0;
  if (!p.open() || !p.create_layers() || !p.frame()) return state.SkipWithError(p.error.c_str());
  std::vector<double> times;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!p.frame()) return state.SkipWithError(p.error.c_str());
    const double ms = ms_since(start);
    times.push_back(ms);
    state.SetIterationTime(ms / 1000.0);
  }
  report(state, std::move(times));
}
BENCHMARK(BM_PreviewFrame1080pWarm)
    ->ArgNames({"blur", "card"})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({0, 0})
    ->UseManualTime()
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);

// ffmpeg composing the same frame: background boxblur, the screen frame
// scaled and padded (the border) and overlaid. Per frame = the difference of
// a 121-frame and a 1-frame run, so start-up is not counted.
void BM_PreviewFrame1080pFfmpegPeer(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / "rix-bench-frame-layers";
  std::filesystem::create_directories(dir);
  rix::testing::RgbaImage screen(kW, kH);
  const auto pixels = screen_pixels(0);
  std::memcpy(screen.at(0, 0), pixels.data(), pixels.size());
  rix::testing::RgbaImage bg(kW, kH);
  for (std::uint32_t y = 0; y < kH; ++y) {
    for (std::uint32_t x = 0; x < kW; ++x) {
      auto* p = reinterpret_cast<std::uint8_t*>(bg.at(x, y));
      p[0] = static_cast<std::uint8_t>(26 + x * 190 / kW);
      p[1] = static_cast<std::uint8_t>(38 + y * 76 / kH);
      p[2] = 120;
      p[3] = 255;
    }
  }
  if (!rix::testing::write_png(dir / "screen.png", screen) || !rix::testing::write_png(dir / "bg.png", bg)) {
    return state.SkipWithError("cannot write the inputs");
  }
  auto run = [&](int frames) {
    const std::string cmd = "ffmpeg -nostdin -loglevel error -y -loop 1 -i " + (dir / "screen.png").string() +
                            " -loop 1 -i " + (dir / "bg.png").string() +
                            " -filter_complex \"[1:v]boxblur=27:1[bg];[0:v]scale=1344:756,pad=1352:764:4:4:white[card];"
                            "[bg][card]overlay=284:158[out]\" -map \"[out]\" -frames:v " +
                            std::to_string(frames) + " -f null - 2>/dev/null";
    const auto start = Clock::now();
    const int rc = std::system(cmd.c_str());
    return rc == 0 ? ms_since(start) : -1.0;
  };
  for (auto _ : state) {
    const double one = run(1);
    const double many = run(121);
    if (one < 0 || many < 0) return state.SkipWithError("ffmpeg failed");
    const double per_frame = (many - one) / 120.0;
    state.SetIterationTime(per_frame / 1000.0);
    state.counters["per_frame_ms"] = per_frame;
  }
}
BENCHMARK(BM_PreviewFrame1080pFfmpegPeer)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
