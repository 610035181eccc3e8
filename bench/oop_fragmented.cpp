// Recording 1080p60 screen frames into fragmented MP4, two ways in the same
// run: through the out-of-process muxer (H.264 encoded here, muxed by the
// rix-muxer child) and through the in-process segmented encoder. The
// counters give the recorder's own CPU time per frame (user + system of this
// process), the child's CPU time per frame (the out-of-process path only)
// and the frames dropped at the channel (the channel holds all of them, so
// the figure must stay 0).

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include <benchmark/benchmark.h>

#include "rix/recording/output_pipeline/macos_fragmented_m4s/muxer.h"
#include "rix/recording/output_pipeline/oop_fragmented_m4s/muxer.h"
#include "rix/recording/output_pipeline/oop_muxer/binary.h"

namespace op = rix::recording::output_pipeline;
namespace fs = std::filesystem;
using rix::timestamp::Duration;

namespace {

constexpr int kW = 1920, kH = 1080, kFps = 60, kFrames = 120, kDistinct = 8;
constexpr float kBpp = 0.1F;
const auto kPreset = rix::enc_ffmpeg::video::h264::H264Preset::Ultrafast;

rix::media_info::VideoInfo info() { return {AV_PIX_FMT_NV12, kW, kH, {1, kFps}, {kFps, 1}}; }

// Screen-like frames: a gradient with a moving block, a few distinct ones
// shared by reference as a capture pool would hand them out.
const std::vector<rix::media_frame::Frame>& frames() {
  static const std::vector<rix::media_frame::Frame> all = [] {
    std::vector<rix::media_frame::Frame> v;
    for (int n = 0; n < kDistinct; ++n) {
      auto f = rix::media_frame::Frame::allocate(AV_PIX_FMT_NV12, kW, kH);
      AVFrame* av = f->av();
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          const bool block = x / 120 == n && y / 120 == n;
          av->data[0][y * av->linesize[0] + x] = static_cast<std::uint8_t>(block ? 235 : (x + y + n * 9) & 0xff);
        }
      for (int y = 0; y < kH / 2; ++y)
        for (int x = 0; x < kW; ++x)
          av->data[1][y * av->linesize[1] + x] = static_cast<std::uint8_t>(128 + ((x ^ y) & 7));
      v.push_back(std::move(*f));
    }
    return v;
  }();
  return all;
}

double cpu_ms(int who) {
  rusage u{};
  ::getrusage(who, &u);
  return (static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3) +
         (static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3);
}

Duration at(int i) { return Duration::from_nanos(static_cast<std::uint64_t>(i) * 1'000'000'000 / kFps); }

template <typename Muxer>
void record(benchmark::State& state, Muxer& muxer) {
  for (int i = 0; i < kFrames; ++i)
    if (auto sent = muxer.send_video_frame(frames()[static_cast<std::size_t>(i % kDistinct)].share(), at(i)); !sent) {
      state.SkipWithError(sent.error().display().c_str());
      return;
    }
  muxer.stop();
  auto finished = muxer.finish(at(kFrames));
  if (!finished || !*finished) state.SkipWithError("finish failed");
}

void run(benchmark::State& state, bool out_of_process) {
  ::setenv("RIX_MUXER_BUFFER_SIZE", "200", 1);
  ::setenv(op::oop_muxer::kMuxerBinEnv, RIX_MUXER_BENCH_BIN, 1);
  (void)frames();
  const fs::path root = fs::temp_directory_path() / ("rix-bench-oopfrag-" + std::to_string(::getpid()));
  double self = 0, child = 0;
  std::uint64_t drops = 0;
  int runs = 0;
  for (auto _ : state) {
    fs::remove_all(root);
    const double self0 = cpu_ms(RUSAGE_SELF), child0 = cpu_ms(RUSAGE_CHILDREN);
    if (out_of_process) {
      op::oop_fragmented_m4s::OutOfProcessFragmentedM4SMuxer::Config c;
      c.bpp = kBpp;
      c.preset = kPreset;
      c.encoders = std::vector<std::string>{"libx264"};
      auto m = op::oop_fragmented_m4s::OutOfProcessFragmentedM4SMuxer::create(c, root / "display", info(),
                                                                              rix::recording::make_pause_flag());
      record(state, *m);
      drops += m->frame_stats().total_drops();
    } else {
      op::macos_fragmented_m4s::M4SMuxerConfig c;
      c.bpp = kBpp;
      c.preset = kPreset;
      auto m = op::macos_fragmented_m4s::MacOSFragmentedM4SMuxer::create(c, root / "display", info(),
                                                                         rix::recording::make_pause_flag());
      record(state, *m);
      drops += m->frame_stats().total_drops();
    }
    self += cpu_ms(RUSAGE_SELF) - self0;
    child += cpu_ms(RUSAGE_CHILDREN) - child0;
    ++runs;
  }
  fs::remove_all(root);
  const double frames_total = static_cast<double>(runs) * kFrames;
  state.counters["recorder_cpu_ms_per_frame"] = self / frames_total;
  state.counters["child_cpu_ms_per_frame"] = child / frames_total;
  state.counters["dropped_frames"] = static_cast<double>(drops);
  state.SetItemsProcessed(static_cast<std::int64_t>(frames_total));
}

void BM_FragmentedThroughTheMuxerChild(benchmark::State& state) { run(state, true); }
void BM_FragmentedInProcess(benchmark::State& state) { run(state, false); }

}  // namespace

BENCHMARK(BM_FragmentedThroughTheMuxerChild)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FragmentedInProcess)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
