// The recorder's side of the muxer child under load: real 1080p H.264
// packets written through the respawning client into the real rix-muxer,
// which muxes them into a fragmented folder. Items per second are packets
// the child path takes; the 60 fps recording needs 60.

#include <filesystem>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

extern "C" {
#include <libavutil/frame.h>
}

#include "rix/enc_ffmpeg/video/h264_packet.h"
#include "rix/recording/output_pipeline/oop_muxer/respawning.h"

namespace oop = rix::recording::output_pipeline::oop_muxer;
namespace mp = rix::muxer_protocol;
namespace fs = std::filesystem;

namespace {

constexpr int kW = 1920, kH = 1080, kFps = 60, kFrames = 120;

struct Clip {
  mp::VideoConfig config;
  struct Packet {
    std::vector<std::uint8_t> data;
    std::int64_t pts, dts, duration;
    bool key;
  };
  std::vector<Packet> packets;
  std::int64_t span = 0;  // ticks the clip lasts
};

class Collect final : public rix::media_core::PacketSink {
 public:
  explicit Collect(Clip& clip) : clip_(clip) {}
  std::optional<AVRational> time_base(unsigned) const override { return std::nullopt; }
  rix::media_core::FfmpegStatus write(rix::media_core::EncodedPacket p) override {
    clip_.packets.push_back({{p.data().begin(), p.data().end()}, p.pts(), p.dts(), p.duration(), p.key()});
    return {};
  }
  rix::media_core::FfmpegStatus end_stream(unsigned) override { return {}; }

 private:
  Clip& clip_;
};

const Clip& clip() {
  static const Clip c = [] {
    Clip out;
    rix::enc_ffmpeg::video::h264::H264EncoderBuilder b;
    b.with_input({AV_PIX_FMT_YUV420P, kW, kH, {1, kFps}, {kFps, 1}})
        .with_bpp(0.15F)
        .with_preset(rix::enc_ffmpeg::video::h264::H264Preset::Ultrafast)
        .with_encoders({"libx264"});
    auto enc = b.build_standalone();
    if (!enc) return out;
    const AVCodecContext& cc = *enc->encoder;
    out.config = {"libx264",
                  kW,
                  kH,
                  kFps,
                  1,
                  cc.time_base.num,
                  cc.time_base.den,
                  std::vector<std::uint8_t>(cc.extradata, cc.extradata + cc.extradata_size),
                  2000};
    Collect sink(out);
    AVFrame* f = av_frame_alloc();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = kW;
    f->height = kH;
    av_frame_get_buffer(f, 32);
    for (int i = 0; i < kFrames; ++i) {
      av_frame_make_writable(f);
      for (int p = 0; p < 3; ++p)
        for (int y = 0; y < (p == 0 ? kH : kH / 2); ++y)
          for (int x = 0; x < f->linesize[p]; ++x)
            f->data[p][y * f->linesize[p] + x] = static_cast<std::uint8_t>(x + y * 3 + i * 5 + p * 40);
      (void)enc->encode(f, rix::timestamp::Duration::from_nanos(static_cast<std::uint64_t>(i) * 1'000'000'000 / kFps),
                        sink);
    }
    (void)enc->encode(nullptr, rix::enc_ffmpeg::kNoTimestamp, sink);
    av_frame_free(&f);
    out.span = out.packets.empty() ? 0 : out.packets.back().dts - out.packets.front().dts + out.packets.back().duration;
    return out;
  }();
  return c;
}

void BM_PacketsThroughTheChild(benchmark::State& state) {
  const Clip& c = clip();
  if (c.packets.empty()) {
    state.SkipWithError("no packets");
    return;
  }
  char tmpl[] = "/tmp/rix-bench-oop-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) {
    state.SkipWithError("mkdtemp");
    return;
  }
  const fs::path dir(tmpl);
  oop::MuxerSubprocessConfig cfg;
  cfg.output_dir = dir / "video";
  cfg.video = c.config;
  auto client = oop::RespawningMuxerSubprocess::create(RIX_MUXER_BENCH_BIN, cfg, std::nullopt, 3);
  if (!client) {
    state.SkipWithError(client.error().display().c_str());
    return;
  }
  std::size_t i = 0;
  std::int64_t offset = 0;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    const auto& p = c.packets[i];
    if (auto w = client->write_video_packet(p.pts + offset, p.dts + offset, p.duration, p.key, p.data); !w) {
      state.SkipWithError(w.error().display().c_str());
      break;
    }
    bytes += static_cast<std::int64_t>(p.data.size());
    if (++i == c.packets.size()) {
      i = 0;
      offset += c.span;
    }
  }
  // After the timed loop: the finish is not measured.
  auto finished = std::move(*client).finish();
  if (!finished) state.SkipWithError(finished.error().display().c_str());
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(bytes);
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_PacketsThroughTheChild)->Unit(benchmark::kMicrosecond)->MinTime(3.0)->UseRealTime();

}  // namespace
