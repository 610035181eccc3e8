// Random seek latency of the asset-reader decoder thread against a small
// libav program written the straightforward way (seek to the keyframe before
// the target, flush, decode until the target frame), on the same 1080p30
// H.264 file (keyframe every 2 s), the same 60 random frames and the same
// codec thread count, in the same run. Counters: mean_ms and worst_ms per
// seek.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "rix/decoder/avassetreader/decoder_thread.h"
#include "rix/decoder/video_decode/asset_reader.h"
#include "rix/log/log.h"

namespace {

constexpr int kSeconds = 30;
constexpr int kFps = 30;
constexpr int kSeeks = 60;

struct Fixture {
  std::filesystem::path dir;
  std::filesystem::path file;
  std::vector<int> targets;  // frame numbers
  bool ok = false;

  Fixture() {
    rix::log::set_filter("error");
    dir = std::filesystem::temp_directory_path() / fmt::format("rix-seek-bench-{}", ::getpid());
    std::filesystem::create_directories(dir);
    file = dir / "screen.mp4";
    const auto cmd = fmt::format(
        "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc2=size=1920x1080:rate={}:duration={} "
        "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g {} \"{}\"",
        kFps, kSeconds, 2 * kFps, file.string());
    ok = std::system(cmd.c_str()) == 0;
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> pick(0, kSeconds * kFps - 1);
    for (int i = 0; i < kSeeks; ++i) targets.push_back(pick(rng));
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// The generated file, or nothing (the benchmark skipped) when ffmpeg failed.
const Fixture* fixture(benchmark::State& state) {
  static Fixture f;
  if (f.ok) return &f;
  state.SkipWithError("ffmpeg could not generate the test file");
  return nullptr;
}

void report(benchmark::State& state, const std::vector<double>& ms) {
  double sum = 0, worst = 0;
  for (double v : ms) {
    sum += v;
    worst = std::max(worst, v);
  }
  state.counters["mean_ms"] = ms.empty() ? 0 : sum / static_cast<double>(ms.size());
  state.counters["worst_ms"] = worst;
}

void BM_AssetReaderThreadRandomSeek(benchmark::State& state) {
  const Fixture* fp = fixture(state);
  if (fp == nullptr) return;
  const Fixture& f = *fp;
  std::vector<double> ms;
  for (auto _ : state) {
    auto [tx, rx] = rix::rt::unbounded_channel<rix::decoder::VideoDecoderMessage>();
    auto [ready_tx, ready_rx] = rix::rt::oneshot<std::expected<rix::decoder::DecoderReady, std::string>>();
    std::thread thread([&, rx = std::move(rx), ready_tx = std::move(ready_tx)]() mutable {
      rix::decoder::avassetreader::AVAssetReaderDecoder::run_decoder_loop(f.file, kFps, std::move(rx),
                                                                          std::move(ready_tx));
    });
    (void)ready_rx.recv_blocking();
    for (int target : f.targets) {
      const auto t0 = std::chrono::steady_clock::now();
      auto [reply, reply_rx] = rix::rt::oneshot<rix::decoder::FrameReply>();
      (void)tx.send_blocking(
          rix::decoder::GetFrame{static_cast<double>(target) / kFps, 0, std::move(reply), std::nullopt});
      auto got = reply_rx.recv_blocking();
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      if (!got || got->second != static_cast<std::uint32_t>(target)) state.SkipWithError("wrong frame");
    }
    { auto drop = std::move(tx); }
    thread.join();
  }
  report(state, ms);
}

// The straightforward program: one demuxer and decoder, av_seek_frame to
// the target with AVSEEK_FLAG_BACKWARD, flush, decode until the target.
void BM_PlainLibavRandomSeek(benchmark::State& state) {
  const Fixture* fp = fixture(state);
  if (fp == nullptr) return;
  const Fixture& f = *fp;
  std::vector<double> ms;
  for (auto _ : state) {
    AVFormatContext* in = nullptr;
    avformat_open_input(&in, f.file.c_str(), nullptr, nullptr);
    avformat_find_stream_info(in, nullptr);
    const int si = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    AVStream* st = in->streams[si];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx, st->codecpar);
    ctx->thread_count = rix::decoder::video_decode::reader_thread_count();
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    for (int target : f.targets) {
      const auto t0 = std::chrono::steady_clock::now();
      const std::int64_t ts = av_rescale_q(target, AVRational{1, kFps}, st->time_base);
      av_seek_frame(in, si, ts, AVSEEK_FLAG_BACKWARD);
      avcodec_flush_buffers(ctx);
      bool found = false;
      while (!found && av_read_frame(in, pkt) >= 0) {
        if (pkt->stream_index == si) avcodec_send_packet(ctx, pkt);
        av_packet_unref(pkt);
        while (!found && avcodec_receive_frame(ctx, frame) == 0) found = frame->best_effort_timestamp >= ts;
      }
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      if (!found) state.SkipWithError("target not reached");
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    avformat_close_input(&in);
  }
  report(state, ms);
}

BENCHMARK(BM_AssetReaderThreadRandomSeek)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainLibavRandomSeek)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
