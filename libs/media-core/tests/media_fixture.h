#pragma once
// Test helpers: a temporary folder, generated frames and an MP4 output, and
// reading a written file back by decoding it.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rix/test_support/temp_folder.h"
#include "rix/media_core/ffmpeg.h"
#include "rix/media_core/packet.h"

namespace rix::media_core::testing {

using TempDir = rix::testing::TempFolder;

inline OutputPtr open_output(const std::filesystem::path& path, const char* format = nullptr) {
  AVFormatContext* ctx = nullptr;
  if (avformat_alloc_output_context2(&ctx, nullptr, format, path.c_str()) < 0) return nullptr;
  OutputPtr out(ctx);
  if ((out->oformat->flags & AVFMT_NOFILE) == 0 && avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) < 0)
    return nullptr;
  return out;
}

// A frame of the format and size filled with a moving pattern.
inline FramePtr make_video_frame(AVPixelFormat format, int w, int h, int index) {
  FramePtr f(av_frame_alloc());
  f->format = format;
  f->width = w;
  f->height = h;
  av_frame_get_buffer(f.get(), 32);
  for (int p = 0; p < 4 && f->data[p] != nullptr; ++p) {
    const int rows = (p == 0 || format == AV_PIX_FMT_BGRA) ? h : (h + 1) / 2;
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < f->linesize[p]; ++x)
        f->data[p][y * f->linesize[p] + x] = static_cast<uint8_t>((x + y + index * 3) & 0xff);
  }
  return f;
}

struct StreamReadback {
  AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
  std::string codec;
  int width = 0, height = 0, sample_rate = 0, channels = 0;
  std::vector<int64_t> frame_pts;  // decoded frames, in the stream's time base
  int64_t decoded_samples = 0;
  std::vector<float> first_channel;  // decoded float audio, the first channel
  AVRational time_base{0, 1};
  int64_t start_time = AV_NOPTS_VALUE;
  AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
};

// Decodes every stream of a file.
inline std::vector<StreamReadback> read_back(const std::filesystem::path& path) {
  std::vector<StreamReadback> out;
  AVFormatContext* in = nullptr;
  if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) < 0) return out;
  avformat_find_stream_info(in, nullptr);
  std::vector<CodecContextPtr> decoders;
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    AVStream* s = in->streams[i];
    StreamReadback r;
    r.type = s->codecpar->codec_type;
    r.codec = avcodec_get_name(s->codecpar->codec_id);
    r.width = s->codecpar->width;
    r.height = s->codecpar->height;
    r.sample_rate = s->codecpar->sample_rate;
    r.channels = s->codecpar->ch_layout.nb_channels;
    r.time_base = s->time_base;
    r.start_time = s->start_time;
    r.primaries = s->codecpar->color_primaries;
    out.push_back(r);
    const AVCodec* dec = avcodec_find_decoder(s->codecpar->codec_id);
    CodecContextPtr ctx(avcodec_alloc_context3(dec));
    avcodec_parameters_to_context(ctx.get(), s->codecpar);
    ctx->pkt_timebase = s->time_base;  // so that skipped priming moves the pts too
    avcodec_open2(ctx.get(), dec, nullptr);
    decoders.push_back(std::move(ctx));
  }
  PacketPtr pkt(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  auto drain = [&](unsigned idx) {
    while (avcodec_receive_frame(decoders[idx].get(), frame.get()) >= 0) {
      out[idx].frame_pts.push_back(frame->best_effort_timestamp);
      out[idx].decoded_samples += frame->nb_samples;
      const auto format = static_cast<AVSampleFormat>(frame->format);
      if (av_get_packed_sample_fmt(format) == AV_SAMPLE_FMT_FLT) {
        const auto* d = reinterpret_cast<const float*>(frame->extended_data[0]);
        const int step = av_sample_fmt_is_planar(format) != 0 ? 1 : frame->ch_layout.nb_channels;
        for (int i = 0; i < frame->nb_samples; ++i) out[idx].first_channel.push_back(d[i * step]);
      }
      av_frame_unref(frame.get());
    }
  };
  while (av_read_frame(in, pkt.get()) >= 0) {
    const auto idx = static_cast<unsigned>(pkt->stream_index);
    avcodec_send_packet(decoders[idx].get(), pkt.get());
    av_packet_unref(pkt.get());
    drain(idx);
  }
  for (unsigned i = 0; i < decoders.size(); ++i) {
    avcodec_send_packet(decoders[i].get(), nullptr);
    drain(i);
  }
  avformat_close_input(&in);
  return out;
}

// A packet sink that keeps what it is handed, in the encoder's own time base.
class CollectingSink final : public PacketSink {
 public:
  std::optional<AVRational> time_base(unsigned) const override { return std::nullopt; }
  FfmpegStatus write(EncodedPacket packet) override {
    packets.push_back(std::move(packet));
    return {};
  }
  FfmpegStatus end_stream(unsigned stream_index) override {
    ended.push_back(stream_index);
    return {};
  }
  std::vector<EncodedPacket> packets;
  std::vector<unsigned> ended;
};

// Sets an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace rix::media_core::testing
