#include "rix/enc_ffmpeg/video/prores.h"

#include <gtest/gtest.h>

#include "media_fixture.h"
#include "rix/media_core/muxer_sink.h"
#include "rix/test_support/result.h"

namespace rix::enc_ffmpeg::video::prores {
namespace {
using namespace rix::media_core::testing;

TEST(ProResEncoder, ConvertsRgbaAndKeepsYuvaAsIs) {
  ProResEncoderBuilder same{std::nullopt, {AV_PIX_FMT_YUVA444P10LE, 64, 48, {1, 25}, {25, 1}}};
  TempDir dir;
  auto o1 = open_output(dir.path() / "a.mov");
  auto direct = same.build(*o1);
  ASSERT_OK(direct);
  EXPECT_FALSE(direct->converter);
  EXPECT_FALSE(direct->converted_frame);

  auto path = dir.path() / "b.mov";
  auto out = open_output(path);
  ProResEncoderBuilder rgba{std::nullopt, {AV_PIX_FMT_RGBA, 64, 48, {1, 25}, {25, 1}}};
  auto enc = rgba.build(*out);
  ASSERT_OK(enc);
  ASSERT_TRUE(enc->converter);
  EXPECT_EQ(enc->converter->info.flags, SWS_BICUBIC);
  ASSERT_GE(avformat_write_header(out.get(), nullptr), 0);
  media_core::MuxerSink sink(*out);
  for (int i = 0; i < 5; ++i) {
    auto r = enc->queue_frame(make_video_frame(AV_PIX_FMT_RGBA, 64, 48, i),
                              Duration::from_millis(static_cast<std::uint64_t>(4000 + i * 40)), sink);
    ASSERT_OK(r);
    EXPECT_EQ(enc->converted_frame->pts, i);  // frame n / 25 s, less the first
  }
  ASSERT_TRUE(enc->finish(sink));
  ASSERT_EQ(av_write_trailer(out.get()), 0);
  out.reset();
  auto s = read_back(path);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].codec, "prores");
  EXPECT_EQ(s[0].frame_pts.size(), 5u);
}

}  // namespace
}  // namespace rix::enc_ffmpeg::video::prores
