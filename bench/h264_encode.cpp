// Our H.264 encode (builder + encoder into an MP4) of 300 generated 1920x1080
// frames against the ffmpeg command line encoding the same raw frames with
// the same encoder and settings (libx264 veryfast, zerolatency, GOP 60, the
// same average and peak rates and rate-control buffer, thread count and
// threading type, BT.709). The raw frames are written to a temporary file
// once; the counter "ours_over_cli" is the ratio of the wall times. A failed
// encode ends the benchmark with its error instead of timing a broken run.

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "rix/enc_ffmpeg/video/h264.h"
#include "rix/media_core/muxer_sink.h"

extern char** environ;

namespace {

using namespace rix::enc_ffmpeg;
using namespace rix::enc_ffmpeg::video::h264;

constexpr int kWidth = 1920, kHeight = 1080, kFrames = 300, kFps = 30;
constexpr float kBpp = 0.1F;

struct Fixture {
  std::filesystem::path dir;
  std::filesystem::path raw;
  std::vector<FramePtr> frames;

  Fixture() {
    dir = std::filesystem::temp_directory_path() / ("rix-h264-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    raw = dir / "frames.yuv";
    std::ofstream out(raw, std::ios::binary);
    for (int i = 0; i < kFrames; ++i) {
      FramePtr f(av_frame_alloc());
      f->format = AV_PIX_FMT_YUV420P;
      f->width = kWidth;
      f->height = kHeight;
      av_frame_get_buffer(f.get(), 32);
      for (int p = 0; p < 3; ++p) {
        const int w = p == 0 ? kWidth : kWidth / 2, h = p == 0 ? kHeight : kHeight / 2;
        for (int y = 0; y < h; ++y) {
          uint8_t* row = f->data[p] + y * f->linesize[p];
          for (int x = 0; x < w; ++x)
            row[x] = static_cast<uint8_t>(p == 0 ? (x + 2 * y + 4 * i) : 128 + ((x / 8 + i) & 15));
          out.write(reinterpret_cast<const char*>(row), w);
        }
      }
      frames.push_back(std::move(f));
    }
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

VideoInfo input() { return {AV_PIX_FMT_YUV420P, kWidth, kHeight, {1, kFps}, {kFps, 1}}; }

double g_ours_seconds = 0;

void BM_OursH264(benchmark::State& state) {
  auto& fx = fixture();
  const auto path = fx.dir / "ours.mp4";
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    AVFormatContext* ctx = nullptr;
    avformat_alloc_output_context2(&ctx, nullptr, nullptr, path.c_str());
    OutputPtr out(ctx);
    if (!out || avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) {
      state.SkipWithError("cannot open the output file");
      return;
    }
    H264EncoderBuilder b;
    b.with_input(input()).with_bpp(kBpp).with_preset(H264Preset::Medium).with_encoders({"libx264"});
    auto enc = b.build(*out);
    if (!enc) {
      state.SkipWithError(enc.error().display().c_str());
      return;
    }
    if (avformat_write_header(out.get(), nullptr) < 0) {
      state.SkipWithError("cannot write the header");
      return;
    }
    rix::media_core::MuxerSink sink(*out);
    for (int i = 0; i < kFrames; ++i) {
      FramePtr f(av_frame_clone(fx.frames[static_cast<size_t>(i)].get()));
      auto queued = enc->queue_frame(
          std::move(f),
          Duration::from_nanos(static_cast<uint64_t>(i) * uint64_t{1'000'000'000} / static_cast<uint64_t>(kFps)), sink);
      if (!queued) {
        state.SkipWithError(("encoding a frame failed: " + queued.error().display()).c_str());
        return;
      }
    }
    if (auto flushed = enc->flush(sink); !flushed) {
      state.SkipWithError(("flushing the encoder failed: " + flushed.error().display()).c_str());
      return;
    }
    if (av_write_trailer(out.get()) < 0) {
      state.SkipWithError("cannot write the trailer");
      return;
    }
    out.reset();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  g_ours_seconds = total / static_cast<double>(state.iterations());
  state.counters["fps"] =
      benchmark::Counter(kFrames * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

int run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_FfmpegCliH264(benchmark::State& state) {
  auto& fx = fixture();
  const auto path = fx.dir / "cli.mp4";
  const auto rate = bit_rate_for(kWidth, kHeight, {kFps, 1}, kBpp);
  const std::vector<std::string> args = {"ffmpeg",
                                         "-nostdin",
                                         "-loglevel",
                                         "error",
                                         "-y",
                                         "-f",
                                         "rawvideo",
                                         "-pix_fmt",
                                         "yuv420p",
                                         "-s",
                                         std::to_string(kWidth) + "x" + std::to_string(kHeight),
                                         "-r",
                                         std::to_string(kFps),
                                         "-i",
                                         fx.raw.string(),
                                         "-c:v",
                                         "libx264",
                                         "-preset",
                                         "veryfast",
                                         "-tune",
                                         "zerolatency",
                                         "-g",
                                         "60",
                                         "-keyint_min",
                                         "60",
                                         "-b:v",
                                         std::to_string(rate),
                                         "-maxrate",
                                         std::to_string(rate * 3 / 2),
                                         "-bufsize",
                                         std::to_string(rate * 3 / 2),
                                         "-threads",
                                         std::to_string(online_processors(1)),
                                         "-thread_type",
                                         "0",
                                         "-color_primaries",
                                         "bt709",
                                         "-color_trc",
                                         "bt709",
                                         "-colorspace",
                                         "bt709",
                                         "-color_range",
                                         "tv",
                                         path.string()};
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (run(args) != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double cli = total / static_cast<double>(state.iterations());
  state.counters["fps"] =
      benchmark::Counter(kFrames * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  if (g_ours_seconds > 0) state.counters["ours_over_cli"] = g_ours_seconds / cli;
}

}  // namespace

BENCHMARK(BM_OursH264)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FfmpegCliH264)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
