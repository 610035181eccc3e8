// Screen capture costs.
//
// Converters (1080p BGRX to NV12, one thread): ours (BT.709, the matrix the
// encoders tag), swscale set to BT.709, and libyuv's ARGBToNV12, which is
// BT.601 only and is here as the speed reference.
//
// Stream (needs the Xvfb display of scripts/services): a full-screen client
// redraws every frame at 60 fps; our stream captures it at 60 fps with the
// cursor drawn in, and ffmpeg's x11grab captures the same screen for the same
// time, once as it is (bgr0 frames, no conversion) and once producing NV12
// like ours. Counters: per-frame grab + NV12 + cursor time (median, p99, from the
// grab instant to the callback), frames, and the CPU each capturer used in
// percent of one core. A still screen with the cursor shown is measured too.

#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <libyuv/convert_from_argb.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include "rix/tarko_vazuzozevturekit/capture.h"
#include "rix/tarko_vazuzozevturekit/nv12.h"
#include "x_test_client.h"

namespace {

namespace tvk = rix::tarko_vazuzozevturekit;
constexpr int kW = 1920;
constexpr int kH = 1080;

std::vector<std::uint8_t> test_picture() {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(kW) * kH * 4);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  return px;
}

void BM_Convert_Ours_Bt709(benchmark::State& state) {
  const auto src = test_picture();
  std::vector<std::uint8_t> y(static_cast<std::size_t>(kW) * kH), uv(static_cast<std::size_t>(kW) * kH / 2);
  for (auto _ : state) {
    tvk::bgrx_to_nv12(src.data(), kW * 4, kW, kH, tvk::Nv12Planes{y.data(), kW, uv.data(), kW});
    benchmark::DoNotOptimize(y.data());
  }
  state.SetLabel(tvk::nv12_uses_avx2() ? "avx2" : "portable");
}
BENCHMARK(BM_Convert_Ours_Bt709)->Unit(benchmark::kMillisecond);

void BM_Convert_Swscale_Bt709(benchmark::State& state) {
  const auto src = test_picture();
  std::vector<std::uint8_t> y(static_cast<std::size_t>(kW) * kH), uv(static_cast<std::size_t>(kW) * kH / 2);
  SwsContext* sws =
      sws_getContext(kW, kH, AV_PIX_FMT_BGR0, kW, kH, AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr, nullptr, nullptr);
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(sws, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  const std::uint8_t* in[1] = {src.data()};
  const int in_stride[1] = {kW * 4};
  std::uint8_t* out[2] = {y.data(), uv.data()};
  const int out_stride[2] = {kW, kW};
  for (auto _ : state) {
    sws_scale(sws, in, in_stride, 0, kH, out, out_stride);
    benchmark::DoNotOptimize(y.data());
  }
  sws_freeContext(sws);
}
BENCHMARK(BM_Convert_Swscale_Bt709)->Unit(benchmark::kMillisecond);

void BM_Convert_Libyuv_Bt601(benchmark::State& state) {
  const auto src = test_picture();
  std::vector<std::uint8_t> y(static_cast<std::size_t>(kW) * kH), uv(static_cast<std::size_t>(kW) * kH / 2);
  for (auto _ : state) {
    libyuv::ARGBToNV12(src.data(), kW * 4, y.data(), kW, uv.data(), kW, kW, kH);
    benchmark::DoNotOptimize(y.data());
  }
}
BENCHMARK(BM_Convert_Libyuv_Bt601)->Unit(benchmark::kMillisecond);

double cpu_seconds(const rusage& r) {
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

double self_cpu() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return cpu_seconds(r);
}

struct StreamRun {
  double cpu_pct = 0;
  std::size_t frames = 0;
  double median_ms = 0;
  double p99_ms = 0;
};

StreamRun run_stream(std::chrono::seconds duration, bool cursor) {
  std::mutex m;
  std::vector<double> latencies;
  auto cap = tvk::CapturerBuilder::build(
      tvk::ContentFilter::display(rix::tarko_targets::DisplayImpl::list().front().id()),
      tvk::config::StreamCfgBuilder().with_fps(60).with_shows_cursor(cursor).build(),
      tvk::CapturerCallbacks{[&](tvk::OutputType, tvk::SampleBuffer s) {
                               const auto took = rix::timestamp::Instant::now().duration_since(s.video->captured());
                               std::lock_guard lock(m);
                               latencies.push_back(static_cast<double>(took.as_nanos()) / 1e6);
                             },
                             {}});
  StreamRun run;
  if (!cap || !cap->start()) return run;
  const double before = self_cpu();
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(duration);
  const double used = self_cpu() - before;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  (void)cap->stop();
  std::lock_guard lock(m);
  run.cpu_pct = 100.0 * used / wall;
  run.frames = latencies.size();
  if (!latencies.empty()) {
    std::sort(latencies.begin(), latencies.end());
    run.median_ms = latencies[latencies.size() / 2];
    run.p99_ms = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
  }
  return run;
}

// ffmpeg's x11grab for `seconds`; its CPU in percent of one core and frames.
StreamRun run_ffmpeg(int seconds, const std::string& output_args) {
  const char* display = std::getenv("DISPLAY");
  const std::string cmd = "exec ffmpeg -v error -nostats -f x11grab -framerate 60 -video_size 1920x1080 -i " +
                          std::string(display) + " -t " + std::to_string(seconds) + " " + output_args + " -f null - ";
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", cmd.c_str(), nullptr);
    _exit(127);
  }
  int status = 0;
  rusage r{};
  wait4(pid, &status, 0, &r);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  StreamRun run;
  run.cpu_pct = 100.0 * cpu_seconds(r) / wall;
  run.frames = static_cast<std::size_t>(60 * seconds);
  return run;
}

void BM_Stream_1080p60_BusyScreen_VsX11grab(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("needs the X display of scripts/services");
    return;
  }
  auto busy = rix::testing::XTestClient::start({"--w", "1920", "--h", "1080", "--fps", "60"});
  if (!busy) {
    state.SkipWithError("the test client did not start");
    return;
  }
  StreamRun ours;
  StreamRun ffmpeg;
  StreamRun ffmpeg_nv12;
  for (auto _ : state) {
    ours = run_stream(std::chrono::seconds(5), true);
    ffmpeg = run_ffmpeg(5, "");
    ffmpeg_nv12 = run_ffmpeg(5, "-pix_fmt nv12");
  }
  state.counters["ours_frames"] = static_cast<double>(ours.frames);
  state.counters["ours_frame_median_ms"] = ours.median_ms;
  state.counters["ours_frame_p99_ms"] = ours.p99_ms;
  state.counters["ours_cpu_pct"] = ours.cpu_pct;
  state.counters["x11grab_frames"] = static_cast<double>(ffmpeg.frames);
  state.counters["x11grab_cpu_pct"] = ffmpeg.cpu_pct;
  // The same grab with ffmpeg also producing NV12, as ours does.
  state.counters["x11grab_nv12_cpu_pct"] = ffmpeg_nv12.cpu_pct;
}
BENCHMARK(BM_Stream_1080p60_BusyScreen_VsX11grab)->Iterations(1)->Unit(benchmark::kSecond);

void BM_Stream_1080p60_StillScreen(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("needs the X display of scripts/services");
    return;
  }
  StreamRun ours;
  for (auto _ : state) ours = run_stream(std::chrono::seconds(3), true);
  state.counters["frames"] = static_cast<double>(ours.frames);
  state.counters["cpu_pct"] = ours.cpu_pct;
}
BENCHMARK(BM_Stream_1080p60_StillScreen)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
