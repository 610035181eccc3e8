#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "rix/enc_gif/gif_encoder.h"
#include "rix/test_support/result.h"

namespace fs = std::filesystem;
using rix::enc_gif::GifEncoderWrapper;
using rix::enc_gif::GifEncodingError;

namespace {

struct Decoded {
  int width = 0, height = 0;
  std::vector<std::int64_t> pts;                // in 1/100 s
  std::vector<std::int64_t> delays;             // each frame's display time as the demuxer reads it, in 1/100 s
  std::vector<std::vector<std::uint8_t>> rgba;  // frames as RGBA
};

// Decodes a GIF with FFmpeg's own decoder.
Decoded decode_gif(const fs::path& path) {
  Decoded d;
  AVFormatContext* in = nullptr;
  if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) < 0) return d;
  avformat_find_stream_info(in, nullptr);
  const AVStream* st = in->streams[0];
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  AVCodecContext* c = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(c, st->codecpar);
  avcodec_open2(c, codec, nullptr);
  AVPacket* p = av_packet_alloc();
  AVFrame* f = av_frame_alloc();
  auto take = [&] {
    while (avcodec_receive_frame(c, f) == 0) {
      d.width = f->width;
      d.height = f->height;
      d.pts.push_back(av_rescale_q(f->best_effort_timestamp, st->time_base, {1, 100}));
      std::vector<std::uint8_t> px(static_cast<std::size_t>(f->width * f->height * 4));
      for (int y = 0; y < f->height; ++y)  // the decoder gives BGRA
        for (int x = 0; x < f->width; ++x) {
          const std::uint8_t* s = f->data[0] + y * f->linesize[0] + x * 4;
          std::uint8_t* o = px.data() + (y * f->width + x) * 4;
          o[0] = s[2], o[1] = s[1], o[2] = s[0], o[3] = s[3];
        }
      d.rgba.push_back(std::move(px));
    }
  };
  while (av_read_frame(in, p) >= 0) {
    d.delays.push_back(av_rescale_q(p->duration, st->time_base, {1, 100}));
    avcodec_send_packet(c, p);
    av_packet_unref(p);
    take();
  }
  avcodec_send_packet(c, nullptr);
  take();
  av_frame_free(&f);
  av_packet_free(&p);
  avcodec_free_context(&c);
  avformat_close_input(&in);
  return d;
}

// A frame of horizontal bands of a few solid colours (exact after
// quantisation), shifted by `shift` rows, with junk in the row padding.
std::vector<std::uint8_t> banded(int w, int h, std::size_t stride, int shift) {
  static const std::uint8_t kColors[4][4] = {
      {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {250, 250, 250, 255}};
  std::vector<std::uint8_t> data(stride * static_cast<std::size_t>(h - 1) + static_cast<std::size_t>(w) * 4, 0x7F);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      std::memcpy(data.data() + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4,
                  kColors[((y + shift) / 8) % 4], 4);
  return data;
}

class Gif : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "rix-gif-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

}  // namespace

TEST_F(Gif, FramesAreTimedAndLoopedAndDecodeExactly) {
  const fs::path out = dir_ / "out.gif";
  auto gif = GifEncoderWrapper::create(out, 64, 48, 15, true, 90);
  ASSERT_OK(gif);
  for (int i = 0; i < 46; ++i) ASSERT_TRUE(gif->add_frame(banded(64, 48, 256, i), 256));
  EXPECT_EQ(gif->frame_count(), 46u);
  auto done = gif->finish();
  ASSERT_OK(done);
  const Decoded d = decode_gif(out);
  EXPECT_EQ(d.width, 64);
  EXPECT_EQ(d.height, 48);
  ASSERT_EQ(d.pts.size(), 46u);
  EXPECT_EQ(d.pts[45], 300) << "frame 45 at 15 fps starts at 3.0 s";
  // Four solid colours survive quantisation (fast mode may round them a little).
  const auto want = banded(64, 48, 256, 3);
  ASSERT_EQ(d.rgba[3].size(), want.size());
  int worst = 0;
  for (std::size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::abs(d.rgba[3][i] - want[i]));
  EXPECT_LE(worst, 8);
  // The loop extension is in the file.
  std::ifstream in(out, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  EXPECT_NE(bytes.find("NETSCAPE2.0"), std::string::npos);
}

// Players read a delay below 2 centiseconds as 10 (FFmpeg's demuxer too), so
// above 50 fps frames are merged: each one shown stays at least 2 cs, starts
// where its input frame was due, and the animation lasts exactly as long as
// its input.
TEST_F(Gif, FastFramesMergeIntoDelaysPlayersHonour) {
  struct Case {
    std::uint32_t fps;
    int frames;
  };
  for (const Case c : {Case{60, 60}, Case{100, 100}, Case{60, 62}, Case{30, 45}}) {
    SCOPED_TRACE(::testing::Message() << c.frames << " frames at " << c.fps << " fps");
    const fs::path out = dir_ / fmt::format("fast{}_{}.gif", c.fps, c.frames);
    auto gif = GifEncoderWrapper::create(out, 32, 32, c.fps, true, 90);
    ASSERT_TRUE(gif);
    for (int i = 0; i < c.frames; ++i) ASSERT_TRUE(gif->add_frame(banded(32, 32, 128, i), 128));
    ASSERT_TRUE(gif->finish());
    const Decoded d = decode_gif(out);
    ASSERT_FALSE(d.delays.empty());
    ASSERT_EQ(d.delays.size(), d.rgba.size());
    std::int64_t total = 0;
    for (std::size_t k = 0; k < d.delays.size(); ++k) {
      EXPECT_GE(d.delays[k], 2) << "frame " << k;
      EXPECT_EQ(d.pts[k], total);
      total += d.delays[k];
      // The picture is the input frame due at this time.
      int due = 0;
      while (std::llround((due + 1) * 100.0 / c.fps) <= d.pts[k]) ++due;
      const auto want = banded(32, 32, 128, due);
      int worst = 0;
      for (std::size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::abs(d.rgba[k][i] - want[i]));
      EXPECT_LE(worst, 8) << "frame " << k << " at " << d.pts[k] << " cs should show input frame " << due;
    }
    EXPECT_EQ(total, std::llround(c.frames * 100.0 / c.fps));
  }
}

TEST_F(Gif, RowStrideAndDataSize) {
  const fs::path a = dir_ / "packed.gif";
  const fs::path b = dir_ / "padded.gif";
  auto packed = GifEncoderWrapper::create(a, 640, 480, 10, true, 70);
  auto padded = GifEncoderWrapper::create(b, 640, 480, 10, true, 70);
  ASSERT_TRUE(packed && padded);
  ASSERT_TRUE(packed->add_frame(banded(640, 480, 2560, 0), 2560));
  auto exact = banded(640, 480, 2816, 0);
  ASSERT_EQ(exact.size(), 2560u + 2816u * 479u);
  std::vector<std::uint8_t> short_by_one(exact.begin(), exact.end() - 1);
  auto refused = padded->add_frame(short_by_one, 2816);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Invalid frame data");
  EXPECT_EQ(padded->add_frame(exact, 2000).error().display(), "Invalid frame data") << "stride below a row";
  EXPECT_EQ(padded->frame_count(), 0u);
  ASSERT_TRUE(padded->add_frame(exact, 2816));
  ASSERT_TRUE(packed->finish());
  ASSERT_TRUE(padded->finish());
  const Decoded da = decode_gif(a), db = decode_gif(b);
  ASSERT_EQ(da.rgba.size(), 1u);
  ASSERT_EQ(db.rgba.size(), 1u);
  EXPECT_EQ(da.rgba[0], db.rgba[0]);
}

TEST_F(Gif, FinishingAndErrors) {
  auto gif = GifEncoderWrapper::create(dir_ / "x.gif", 8, 8, 10, false, 50);
  ASSERT_TRUE(gif);
  ASSERT_TRUE(gif->finish());
  EXPECT_TRUE(gif->finish()) << "finishing twice succeeds";
  EXPECT_EQ(gif->add_frame(banded(8, 8, 32, 0), 32).error().display(), "Encoder already finished");

  auto nowhere = GifEncoderWrapper::create(dir_ / "missing" / "x.gif", 8, 8, 10, false, 50);
  ASSERT_TRUE(nowhere) << "the file is created by the writer";
  auto r = nowhere->finish();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<GifEncodingError::Io>());
  EXPECT_EQ(r.error().display(), "IO error: No such file or directory");

  EXPECT_EQ(GifEncoderWrapper::create(dir_ / "y.gif", 8, 8, 0, false, 50).error().display(), "Invalid frame data");
  EXPECT_EQ(GifEncoderWrapper::create(dir_ / "y.gif", 0, 8, 10, false, 50).error().display(), "Invalid frame data");
  EXPECT_FALSE(fs::exists(dir_ / "y.gif")) << "no writer was started";
  auto q = GifEncoderWrapper::create(dir_ / "y.gif", 8, 8, 10, false, 0);
  ASSERT_FALSE(q);
  EXPECT_TRUE(q.error().is<GifEncodingError::EncoderText>());
  EXPECT_EQ(GifEncoderWrapper::create(dir_ / "y.gif", 70000, 8, 10, false, 50).error().display(),
            "GIF encoder: size 70000x8 is outside 1 to 65535");
}

TEST_F(Gif, DroppingAnUnfinishedWrapperWritesTheFile) {
  const fs::path out = dir_ / "dropped.gif";
  {
    auto gif = GifEncoderWrapper::create(out, 16, 16, 10, true, 60);
    ASSERT_TRUE(gif);
    ASSERT_TRUE(gif->add_frame(banded(16, 16, 64, 0), 64));
    ASSERT_TRUE(gif->add_frame(banded(16, 16, 64, 4), 64));
  }
  EXPECT_EQ(decode_gif(out).pts.size(), 2u);
}
