// A/V sync run: a window on the X display flashes white while a click plays
// into the default PulseAudio sink, every 2 s. The screen (with system audio)
// is recorded through the whole output pipeline into an MP4 (in-process
// muxer, libx264 + AAC), then analysed with the ffmpeg CLI: flash onsets
// from the window's mean luma, click onsets from the decoded audio. Prints
// per-flash offsets, mean and largest offset, drift (ms/min), frames passed
// on / dropped by the capture, CPU used by this process, start-to-first-frame
// and stop time. Exit status 1 when the limits (offset <= 1 frame + 20 ms,
// drift <= 10 ms/min, no dropped frame) are not met.
//
//   bench_av_sync [--seconds N] [--fps N] [--full] [--out DIR]
//
// Run under scripts/services (Xvfb + PulseAudio with the null sink).

#include <sys/resource.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "rix/recording/output_pipeline/core/pipeline_build.h"
#include "rix/recording/output_pipeline/macos/mp4_muxer.h"
#include "rix/recording/sources/screen_capture/config.h"
#include "rix/rt/runtime.h"
#include "av_sync.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace rix::recording;
using namespace rix::recording::testing::av_sync;

asio::awaitable<rix::Result<OutputPipeline>> build(OutputPipelineBuilder b,
                                                   sources::screen_capture::macos::VideoSourceParts video) {
  auto building =
      finish_build<sources::screen_capture::macos::VideoSource, output_pipeline::macos::AVFoundationMp4Muxer>(
          std::move(b), {}, std::move(video));
  co_return co_await std::move(building);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 60;
  std::uint32_t fps = 60;
  bool full = false;
  bool compare = false;
  fs::path out_dir = fs::temp_directory_path() / "rix-av-sync";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc)
      seconds = std::atoi(argv[++i]);
    else if (a == "--fps" && i + 1 < argc)
      fps = static_cast<std::uint32_t>(std::atoi(argv[++i]));
    else if (a == "--full")
      full = true;
    else if (a == "--out" && i + 1 < argc)
      out_dir = argv[++i];
    else if (a == "--compare-ffmpeg")
      compare = true;
  }
  Flasher flasher;
  if (!flasher.ok()) {
    std::cerr << "needs an X display and pacat with a PulseAudio server (run under scripts/services)\n";
    return 2;
  }
  flasher.warm_up();
  fs::remove_all(out_dir);
  const fs::path file = out_dir / "display.mp4";

  sources::screen_capture::ScreenCaptureInit in;
  in.display = rix::tarko_targets::DisplayImpl::list().front().id();
  if (!full) in.crop_bounds = rix::tarko_targets::LogicalBounds{kWinX - 20, kWinY - 20, kWinW + 40, kWinH + 40};
  in.requested_fps = fps;
  in.system_audio = true;
  in.show_cursor = false;
  auto config = sources::screen_capture::VazuzoZevtureConfig::init(in);
  if (!config) return std::cerr << config.error().display() << "\n", 1;
  auto sources = config->to_sources();
  if (!sources || !sources->system_audio) return std::cerr << "sources failed\n", 1;
  const auto video_counters = sources->video.channels.video_counters;
  const auto audio_counters = sources->video.channels.audio_counters;
  const int x0 = full ? kWinX : 20, y0 = full ? kWinY : 20;

  rix::rt::Runtime rt;
  const double cpu0 = cpu_seconds(RUSAGE_SELF);
  const auto t0 = Clock::now();
  auto builder = OutputPipeline::builder(file).with_audio_source(std::move(*sources->system_audio).boxed());
  auto built = rt.handle().block_on(build(std::move(builder), std::move(sources->video)));
  if (!built || !*built) {
    std::cerr << "build failed: " << (built ? built->error().display() : std::string("runtime")) << "\n";
    return 1;
  }
  while (video_counters && video_counters->frames.load() == 0 && Clock::now() - t0 < 5s)
    std::this_thread::sleep_for(1ms);
  const auto first_frame = Clock::now() - t0;
  flasher.start(Clock::now() + 1s);
  const auto t_run = Clock::now();
  std::this_thread::sleep_until(t_run + std::chrono::seconds(seconds));
  flasher.stop();
  const auto t_stop = Clock::now();
  auto stopped = rt.handle().block_on(OutputPipeline::stop_with_outcome(std::move(**built)));
  const auto stop_time = Clock::now() - t_stop;
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const double cpu = cpu_seconds(RUSAGE_SELF) - cpu0;
  if (!stopped || !*stopped) {
    std::cerr << "stop failed: " << (stopped ? stopped->error().display() : std::string("runtime")) << "\n";
    return 1;
  }
  rusage self{};
  ::getrusage(RUSAGE_SELF, &self);

  const auto report = analyse(file, x0, y0);
  const auto& pairs = report.pairs;
  const double max_abs = report.largest, mean = report.mean, drift = report.drift;
  for (auto [t, d] : pairs) std::printf("flash at %8.3f s: audio - video %+7.1f ms\n", t, d * 1000);
  const double frame_ms = 1000.0 / fps;
  const auto drops = video_counters ? video_counters->drops.load() : 0;
  std::printf("flashes %zu, clicks %zu, matched %zu\n", report.flashes.size(), report.clicks.size(), pairs.size());
  std::printf("offset: mean %+.1f ms, largest |offset| %.1f ms (limit %.1f ms)\n", mean * 1000, max_abs * 1000,
              frame_ms + 20);
  std::printf("drift: %+.2f ms/min (limit 10)\n", drift * 60000);
  std::printf("video frames muxed %llu, passed on by capture %u, dropped %llu; audio buffers %llu dropped %llu\n",
              static_cast<unsigned long long>((*stopped)->video_frame_count),
              video_counters ? video_counters->frames.load() : 0u, static_cast<unsigned long long>(drops),
              audio_counters ? static_cast<unsigned long long>(audio_counters->captured.load()) : 0ull,
              audio_counters ? static_cast<unsigned long long>(audio_counters->dropped.load()) : 0ull);
  std::printf("start to first frame %.1f ms, stop %.1f ms, CPU %.2f cores over %.1f s, peak RSS %ld MiB\n",
              std::chrono::duration<double, std::milli>(first_frame).count(),
              std::chrono::duration<double, std::milli>(stop_time).count(), cpu / wall, wall, self.ru_maxrss / 1024);
  std::printf("file %s\n", file.c_str());
  if (compare) {
    // ffmpeg's own grab + libx264 (the preset of the MP4 muxer's encoder) on
    // the same screen and area, the window still flashing, for as long.
    const char* display = std::getenv("DISPLAY");
    const auto area = full ? std::string("1920x1080") : std::to_string(kWinW + 40) + "x" + std::to_string(kWinH + 40);
    const auto at = full ? std::string() : "+" + std::to_string(kWinX - 20) + "," + std::to_string(kWinY - 20);
    const std::string cmd = "ffmpeg -v error -y -f x11grab -draw_mouse 0 -framerate " + std::to_string(fps) +
                            " -video_size " + area + " -i '" + std::string(display ? display : ":0") + at + "' -t " +
                            std::to_string(seconds) + " -c:v libx264 -preset medium -f mp4 '" +
                            (out_dir / "ffmpeg.mp4").string() + "' </dev/null";
    Flasher again;
    again.warm_up();
    again.start(Clock::now() + 1s);
    const double c0 = cpu_seconds(RUSAGE_CHILDREN);
    const auto w0 = Clock::now();
    const int rc = std::system(cmd.c_str());
    const double fw = std::chrono::duration<double>(Clock::now() - w0).count();
    const double fc = cpu_seconds(RUSAGE_CHILDREN) - c0;
    again.stop();
    std::printf("ffmpeg x11grab + libx264 medium: exit %d, CPU %.2f cores over %.1f s; ours / ffmpeg = %.2f\n", rc,
                fc / fw, fw, (cpu / wall) / (fc / fw));
  }
  const int expected = std::max(1, (seconds - 1) / 2);
  const bool ok = static_cast<int>(pairs.size()) >= expected - 1 && max_abs * 1000 <= frame_ms + 20 &&
                  std::abs(drift * 60000) <= 10 && drops == 0;
  std::printf("%s\n", ok ? "PASS" : "FAIL");
  return ok ? 0 : 1;
}
