// Video decoding for playback and export, each beside its peer in the same
// run. The file is 10 s of 1080p60 H.264 (testsrc2, libx264 veryfast, GOP 60),
// generated once with the ffmpeg command line.
// - Sequential decode: our decoder (frames converted to DecodedFrames, as the
//   decoder thread caches them) against `ffmpeg -threads N -i … -f null -`
//   with the same N. Counters: fps of each and the ratio (ours ÷ ffmpeg).
// - Random seeks: 40 random times answered by the decoder thread, against
//   the same seeks by a straightforward libav loop (seek backward to the
//   time, flush, decode until the frame at that time). Counters: mean and
//   worst milliseconds of each.
// - Frame cache memory: the cache filled by a forward run of 1080p frames.
//   Counters: frames held and MiB.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include <fmt/format.h>

#include "rix/decoder/ffmpeg_decoder.h"
#include "rix/decoder/ffmpeg_decoder_thread.h"
#include "rix/decoder/frame_cache.h"
#include "rix/decoder/frame_conversion.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace rix::decoder;
constexpr int kFrames = 600;
constexpr unsigned kThreads = 6;

struct Fixture {
  std::filesystem::path dir;
  std::filesystem::path file;
  bool ok = false;
  Fixture() {
    dir = std::filesystem::temp_directory_path() / fmt::format("rix-video-decode-bench-{}", ::getpid());
    std::filesystem::create_directories(dir);
    file = dir / "1080p60.mp4";
    ok = std::system(fmt::format("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi "
                                 "-i testsrc2=size=1920x1080:rate=60 -frames:v {} -c:v libx264 -preset veryfast "
                                 "-g 60 -pix_fmt yuv420p \"{}\"",
                                 kFrames, file.string())
                         .c_str()) == 0;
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

double ours_sequential_seconds(const std::filesystem::path& file, int& frames) {
  const auto t0 = Clock::now();
  auto d = FFmpegDecoder::open(file, DecoderOptions{.cpus = kThreads});
  if (!d) return -1;
  FrameConverter converter;
  frames = 0;
  while (auto f = d->next_frame()) {
    if (!*f) break;
    CachedFrame entry(std::move(**f), static_cast<std::uint32_t>(frames));
    auto decoded = entry.to_decoded_frame(converter);
    benchmark::DoNotOptimize(decoded);
    ++frames;
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double cli_sequential_seconds(const std::filesystem::path& file) {
  const auto t0 = Clock::now();
  const int rc = std::system(fmt::format("ffmpeg -hide_banner -loglevel error -nostdin -threads {} -i \"{}\" -f null -",
                                         kThreads, file.string())
                                 .c_str());
  if (rc != 0) return -1;
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_SequentialDecode1080p60(benchmark::State& state) {
  auto& fx = fixture();
  if (!fx.ok) {
    state.SkipWithError("ffmpeg could not generate the test file");
    return;
  }
  double ours = 0, cli = 0;
  int frames = 0;
  for (auto _ : state) {
    ours += ours_sequential_seconds(fx.file, frames);
    cli += cli_sequential_seconds(fx.file);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["threads"] = kThreads;
  state.counters["frames"] = frames;
  state.counters["ours_fps"] = frames / (ours / n);
  state.counters["ffmpeg_fps"] = kFrames / (cli / n);
  state.counters["ratio"] = (kFrames / (cli / n)) > 0 ? (frames / (ours / n)) / (kFrames / (cli / n)) : 0;
}
BENCHMARK(BM_SequentialDecode1080p60)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

std::vector<double> seek_times() {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> frame(0, kFrames - 1);
  std::vector<double> out;
  for (int i = 0; i < 40; ++i) out.push_back(frame(rng) / 60.0);
  return out;
}

// The peer: seek backward to the time, flush, decode until the frame at it.
std::vector<double> libav_seek_ms(const std::filesystem::path& file) {
  std::vector<double> out;
  AVFormatContext* fmt_ctx = nullptr;
  if (avformat_open_input(&fmt_ctx, file.c_str(), nullptr, nullptr) < 0) return out;
  avformat_find_stream_info(fmt_ctx, nullptr);
  const int si = av_find_best_stream(fmt_ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  AVStream* st = fmt_ctx->streams[si];
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(ctx, st->codecpar);
  ctx->thread_count = static_cast<int>(kThreads);
  avcodec_open2(ctx, codec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  for (const double t : seek_times()) {
    const auto t0 = Clock::now();
    const auto target = static_cast<std::int64_t>(t / av_q2d(st->time_base) + 0.5);
    av_seek_frame(fmt_ctx, si, target, AVSEEK_FLAG_BACKWARD);
    avcodec_flush_buffers(ctx);
    bool done = false;
    while (!done && av_read_frame(fmt_ctx, pkt) >= 0) {
      if (pkt->stream_index == si && avcodec_send_packet(ctx, pkt) >= 0) {
        while (avcodec_receive_frame(ctx, frame) >= 0) {
          if (frame->pts >= target) done = true;
          av_frame_unref(frame);
          if (done) break;
        }
      }
      av_packet_unref(pkt);
    }
    out.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  avformat_close_input(&fmt_ctx);
  return out;
}

std::vector<double> ours_seek_ms(const std::filesystem::path& file) {
  std::vector<double> out;
  auto [tx, rx] = rix::rt::unbounded_channel<VideoDecoderMessage>();
  auto [ready_tx, ready_rx] = rix::rt::oneshot<rix::Result<DecoderReady, std::string>>();
  if (!spawn_ffmpeg_decoder({.name = "bench", .input = file, .fps = 60, .read_ahead = 0}, std::move(rx),
                            std::move(ready_tx)))
    return out;
  if (!ready_rx.recv_blocking_for(std::chrono::seconds(30))) return out;
  for (const double t : seek_times()) {
    const auto t0 = Clock::now();
    auto [rtx, rrx] = rix::rt::oneshot<FrameReply>();
    (void)tx.try_send(GetFrame{t, 0, std::move(rtx), std::nullopt});
    auto r = rrx.recv_blocking_for(std::chrono::seconds(30));
    benchmark::DoNotOptimize(r);
    out.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return out;
}

void BM_RandomSeek1080p60(benchmark::State& state) {
  auto& fx = fixture();
  if (!fx.ok) {
    state.SkipWithError("ffmpeg could not generate the test file");
    return;
  }
  std::vector<double> ours, peer;
  for (auto _ : state) {
    auto o = ours_seek_ms(fx.file);
    auto p = libav_seek_ms(fx.file);
    ours.insert(ours.end(), o.begin(), o.end());
    peer.insert(peer.end(), p.begin(), p.end());
  }
  auto mean = [](const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return v.empty() ? 0 : s / static_cast<double>(v.size());
  };
  auto worst = [](const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); };
  state.counters["ours_mean_ms"] = mean(ours);
  state.counters["ours_worst_ms"] = worst(ours);
  state.counters["libav_mean_ms"] = mean(peer);
  state.counters["libav_worst_ms"] = worst(peer);
}
BENCHMARK(BM_RandomSeek1080p60)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

void BM_FrameCacheMemory1080p(benchmark::State& state) {
  auto& fx = fixture();
  if (!fx.ok) {
    state.SkipWithError("ffmpeg could not generate the test file");
    return;
  }
  std::size_t held = 0;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    auto d = FFmpegDecoder::open(fx.file, DecoderOptions{.cpus = kThreads});
    if (!d) return;
    FrameConverter converter;
    FrameCache cache;
    for (std::uint32_t n = 0; n < 200; ++n) {
      auto f = d->next_frame();
      if (!f || !*f) break;
      CachedFrame entry(std::move(**f), n);
      (void)entry.to_decoded_frame(converter);
      cache.insert_with_eviction(n, std::move(entry), n, n == 0 ? std::nullopt : std::optional<std::uint32_t>(n - 1));
    }
    held = cache.size();
    bytes = cache.bytes();
  }
  state.counters["frames_held"] = static_cast<double>(held);
  state.counters["cache_MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_FrameCacheMemory1080p)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
