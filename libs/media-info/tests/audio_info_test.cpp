#include "rix/test_support/temp_folder.h"
#include "rix/media_info/audio_info.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "rix/test_support/result.h"

namespace fs = std::filesystem;
using namespace rix::media_info;

namespace {

struct CodecCtx {
  AVCodecContext* ctx = nullptr;
  explicit CodecCtx(const AVCodec* codec) : ctx(avcodec_alloc_context3(codec)) {}
  ~CodecCtx() { avcodec_free_context(&ctx); }
};

template <typename T>
std::vector<std::uint8_t> bytes_of(const std::vector<T>& values) {
  std::vector<std::uint8_t> out(values.size() * sizeof(T));
  std::memcpy(out.data(), values.data(), out.size());
  return out;
}

using TempDir = rix::testing::TempFolder;

}  // namespace

// A real encoded file, opened with the demuxer and its decoder.
TEST(AudioInfoTest, ReadsAnOpenedDecoderOfARealFile) {
  TempDir dir;
  const fs::path file = dir.path() / "tone.m4a";
  const std::string cmd =
      "ffmpeg -v error -nostdin -f lavfi -i sine=frequency=440:sample_rate=44100:duration=0.5 "
      "-ac 2 -c:a aac '" +
      file.string() + "'";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "ffmpeg CLI could not generate the fixture";

  AVFormatContext* fmt = nullptr;
  ASSERT_EQ(avformat_open_input(&fmt, file.c_str(), nullptr, nullptr), 0);
  ASSERT_GE(avformat_find_stream_info(fmt, nullptr), 0);
  const AVCodec* codec = nullptr;
  const int stream = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  ASSERT_GE(stream, 0);
  CodecCtx dec(codec);
  ASSERT_GE(avcodec_parameters_to_context(dec.ctx, fmt->streams[stream]->codecpar), 0);
  dec.ctx->time_base = fmt->streams[stream]->time_base;
  ASSERT_EQ(avcodec_open2(dec.ctx, codec, nullptr), 0);

  auto info = AudioInfo::from_decoder(*dec.ctx);
  ASSERT_OK(info);
  EXPECT_EQ(info->sample_format, (SampleFormat{SampleKind::F32, SampleLayout::Planar}));
  EXPECT_EQ(info->sample_rate, 44100u);
  EXPECT_EQ(info->channels, 2u);
  EXPECT_EQ(info->time_base, (Rational{dec.ctx->time_base.num, dec.ctx->time_base.den}));
  EXPECT_EQ(info->buffer_size, 1024u);
  EXPECT_FALSE(info->is_wireless_transport);
  avformat_close_input(&fmt);
}

TEST(AudioInfoTest, ChannelCountLimitsOfADecoder) {
  struct Case {
    int channels;
    bool ok;
  };
  for (const Case c : {Case{0, false}, Case{1, true}, Case{8, true}, Case{9, false}}) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PCM_S16LE);
    ASSERT_NE(codec, nullptr);
    CodecCtx dec(codec);
    dec.ctx->sample_rate = 48000;
    if (c.channels > 0) av_channel_layout_default(&dec.ctx->ch_layout, c.channels);
    // The PCM decoder refuses to open without channels; the count is read all the same.
    if (c.channels > 0) {
      ASSERT_EQ(avcodec_open2(dec.ctx, codec, nullptr), 0) << c.channels;
    }
    auto info = AudioInfo::from_decoder(*dec.ctx);
    EXPECT_EQ(info.has_value(), c.ok) << c.channels;
    if (c.ok) {
      EXPECT_EQ(info->channels, static_cast<std::size_t>(c.channels));
      EXPECT_EQ(info->sample_format, (SampleFormat{SampleKind::I16, SampleLayout::Packed}));
      EXPECT_EQ(info->sample_rate, 48000u);
    } else {
      EXPECT_EQ(info.error().unsupported_channels, c.channels);
      EXPECT_EQ(info.error().display(), "Unsupported number of channels: " + std::to_string(c.channels));
    }
  }
}

TEST(AudioInfoTest, SampleFormatTableBothWays) {
  struct Case {
    AVSampleFormat av;
    SampleFormat ours;
    std::size_t bytes;
  };
  const Case cases[] = {
      {AV_SAMPLE_FMT_U8, {SampleKind::U8, SampleLayout::Packed}, 1},
      {AV_SAMPLE_FMT_U8P, {SampleKind::U8, SampleLayout::Planar}, 1},
      {AV_SAMPLE_FMT_S16, {SampleKind::I16, SampleLayout::Packed}, 2},
      {AV_SAMPLE_FMT_S16P, {SampleKind::I16, SampleLayout::Planar}, 2},
      {AV_SAMPLE_FMT_S32, {SampleKind::I32, SampleLayout::Packed}, 4},
      {AV_SAMPLE_FMT_S32P, {SampleKind::I32, SampleLayout::Planar}, 4},
      {AV_SAMPLE_FMT_S64, {SampleKind::I64, SampleLayout::Packed}, 8},
      {AV_SAMPLE_FMT_S64P, {SampleKind::I64, SampleLayout::Planar}, 8},
      {AV_SAMPLE_FMT_FLT, {SampleKind::F32, SampleLayout::Packed}, 4},
      {AV_SAMPLE_FMT_FLTP, {SampleKind::F32, SampleLayout::Planar}, 4},
      {AV_SAMPLE_FMT_DBL, {SampleKind::F64, SampleLayout::Packed}, 8},
      {AV_SAMPLE_FMT_DBLP, {SampleKind::F64, SampleLayout::Planar}, 8},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sample_format_from_av(c.av), c.ours) << av_get_sample_fmt_name(c.av);
    EXPECT_EQ(sample_format_to_av(c.ours), c.av);
    EXPECT_EQ(bytes_per_sample(c.ours), c.bytes);
  }
  EXPECT_EQ(sample_format_from_av(AV_SAMPLE_FMT_NONE), SampleFormat{});
  EXPECT_EQ(sample_format_from_av(AV_SAMPLE_FMT_NB), SampleFormat{});
  EXPECT_EQ(sample_format_to_av(SampleFormat{SampleKind::None, SampleLayout::Planar}), AV_SAMPLE_FMT_NONE);
}

TEST(AudioInfoTest, ChannelLayoutPerCount) {
  const std::pair<std::size_t, std::uint64_t> cases[] = {
      {0, 0x4}, {1, 0x4}, {2, 0x3}, {3, 0x7}, {4, 0x33}, {5, 0x607}, {6, 0x60f}, {7, 0x70f}, {8, 0x63f}, {12, 0x63f},
  };
  for (const auto& [count, mask] : cases) {
    AudioInfo info;
    info.channels = count;
    AVChannelLayout layout = info.channel_layout();
    EXPECT_EQ(layout.order, AV_CHANNEL_ORDER_NATIVE) << count;
    EXPECT_EQ(layout.u.mask, mask) << count;
    EXPECT_EQ(layout.nb_channels, std::popcount(mask)) << count;
    av_channel_layout_uninit(&layout);
  }
}

TEST(AudioInfoTest, WrapsPlanarStereoKeepingTheLeftChannel) {
  AudioInfo info{{SampleKind::F32, SampleLayout::Planar}, 48000, 2, {1, 48000}, 1024, false};
  const auto data = bytes_of(std::vector<float>{1, -1, 2, -2, 3, -3, 4, -4});
  ASSERT_EQ(data.size(), 32u);
  for (std::size_t max_channels : {0u, 1u}) {
    auto frame = info.wrap_frame_with_max_channels(data, max_channels);
    ASSERT_OK(frame);
    const AVFrame& f = **frame;
    EXPECT_EQ(f.format, AV_SAMPLE_FMT_FLTP);
    EXPECT_EQ(f.nb_samples, 4);
    EXPECT_EQ(f.ch_layout.nb_channels, 1);
    EXPECT_EQ(f.sample_rate, 48000);
    const auto* left = reinterpret_cast<const float*>(f.data[0]);
    EXPECT_EQ(std::vector<float>(left, left + 4), (std::vector<float>{1, 2, 3, 4}));
  }
}

TEST(AudioInfoTest, WrapsPlanarIntoEachPlane) {
  AudioInfo info{{SampleKind::I16, SampleLayout::Planar}, 16000, 3, {1, 16000}, 0, false};
  const auto data = bytes_of(std::vector<std::int16_t>{1, 2, 3, 4, 5, 6});
  auto frame = info.wrap_frame_with_max_channels(data, 2);
  ASSERT_TRUE(frame.has_value());
  const AVFrame& f = **frame;
  EXPECT_EQ(f.nb_samples, 2);
  EXPECT_EQ(f.ch_layout.nb_channels, 2);
  const auto* p0 = reinterpret_cast<const std::int16_t*>(f.extended_data[0]);
  const auto* p1 = reinterpret_cast<const std::int16_t*>(f.extended_data[1]);
  EXPECT_EQ(p0[0], 1);
  EXPECT_EQ(p0[1], 4);
  EXPECT_EQ(p1[0], 2);
  EXPECT_EQ(p1[1], 5);
}

TEST(AudioInfoTest, WrapsPackedDroppingTheTrailingPartialFrame) {
  AudioInfo info{{SampleKind::I16, SampleLayout::Packed}, 48000, 2, {1, 48000}, 0, false};
  const auto data = bytes_of(std::vector<std::int16_t>{10, 20, 30, 40, 50});  // 10 bytes
  auto frame = info.wrap_frame_with_max_channels(data, 2);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ((*frame)->nb_samples, 2);
  EXPECT_EQ((*frame)->ch_layout.nb_channels, 2);
  const auto* s = reinterpret_cast<const std::int16_t*>((*frame)->data[0]);
  EXPECT_EQ(std::vector<std::int16_t>(s, s + 4), (std::vector<std::int16_t>{10, 20, 30, 40}));
}

TEST(AudioInfoTest, ChannelLimitNeverExceedsTheRecordOrEight) {
  struct Case {
    std::size_t channels, max_channels;
    int expected;
  };
  for (const Case c : {Case{2, 6, 2}, Case{10, 12, 8}, Case{0, 4, 1}, Case{6, 3, 3}}) {
    AudioInfo info{{SampleKind::U8, SampleLayout::Packed}, 8000, c.channels, {1, 8000}, 0, false};
    std::vector<std::uint8_t> data(std::max<std::size_t>(c.channels, 1) * 3, 7);
    auto frame = info.wrap_frame_with_max_channels(data, c.max_channels);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ((*frame)->ch_layout.nb_channels, c.expected) << c.channels << "/" << c.max_channels;
    EXPECT_EQ((*frame)->nb_samples, 3);
  }
}

// The wrapped frame goes through a real encoder: it is a valid FFmpeg frame.
TEST(AudioInfoTest, PackedDownmixFrameEncodesWithFfmpeg) {
  AudioInfo info{{SampleKind::I16, SampleLayout::Packed}, 48000, 2, {1, 48000}, 0, false};
  const auto data = bytes_of(std::vector<std::int16_t>{100, -100, 200, -200, 300, -300});
  auto frame = info.wrap_frame_with_max_channels(data, 1);
  ASSERT_TRUE(frame.has_value());

  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
  CodecCtx enc(codec);
  enc.ctx->sample_fmt = AV_SAMPLE_FMT_S16;
  enc.ctx->sample_rate = 48000;
  enc.ctx->time_base = {1, 48000};
  av_channel_layout_copy(&enc.ctx->ch_layout, &(*frame)->ch_layout);
  ASSERT_EQ(avcodec_open2(enc.ctx, codec, nullptr), 0);
  ASSERT_EQ(avcodec_send_frame(enc.ctx, frame->get()), 0);
  AVPacket* pkt = av_packet_alloc();
  ASSERT_EQ(avcodec_receive_packet(enc.ctx, pkt), 0);
  ASSERT_EQ(pkt->size, 6);
  std::int16_t out[3];
  std::memcpy(out, pkt->data, sizeof out);
  EXPECT_EQ(out[0], 100);
  EXPECT_EQ(out[1], 200);
  EXPECT_EQ(out[2], 300);
  av_packet_free(&pkt);
}

TEST(AudioInfoTest, WrapRefusesARecordWithoutSampleFormatAndAcceptsEmptyData) {
  AudioInfo none{{SampleKind::None, SampleLayout::Packed}, 48000, 2, {1, 48000}, 0, false};
  EXPECT_FALSE(none.wrap_frame_with_max_channels(std::vector<std::uint8_t>(16), 2).has_value());

  AudioInfo info{{SampleKind::F32, SampleLayout::Packed}, 48000, 2, {1, 48000}, 0, false};
  auto empty = info.wrap_frame_with_max_channels({}, 2);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ((*empty)->nb_samples, 0);
}
