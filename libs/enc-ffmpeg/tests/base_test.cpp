#include "rix/enc_ffmpeg/base.h"

#include <gtest/gtest.h>

#include "media_fixture.h"
#include "rix/media_core/muxer_sink.h"
#include "rix/base/panic.h"
#include "rix/enc_ffmpeg/video/h264.h"
#include "rix/log/capture.h"

namespace rix::enc_ffmpeg {
namespace {
using namespace media_core::testing;

TEST(EncoderBase, PtsRule) {
  EncoderBase base;
  FramePtr f(av_frame_alloc());
  base.update_pts(*f, Duration::from_millis(2500), {1, 30});
  EXPECT_EQ(f->pts, 0);  // the first frame is 0 whatever its timestamp
  base.update_pts(*f, Duration::from_millis(2500), {1, 30});
  EXPECT_EQ(f->pts, 1);  // same timestamp: next tick
  base.update_pts(*f, Duration::from_millis(4000), {1, 30});
  EXPECT_EQ(f->pts, 45);
  f->pts = 100;  // no timestamp: the frame's own pts, relative to the first raw value (75)
  base.update_pts(*f, kNoTimestamp, {1, 30});
  EXPECT_EQ(f->pts, 46);  // 100 - 75 = 25 is not after 45
  log::ScopedCapture cap;
  f->pts = AV_NOPTS_VALUE;
  base.update_pts(*f, kNoTimestamp, {1, 30});
  EXPECT_EQ(f->pts, AV_NOPTS_VALUE);
  auto e = cap->find("Frame has no pts");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->level, log::Level::Error);
  EXPECT_EQ(e->target, "rix_enc_ffmpeg::base");
}

TEST(EncoderBase, AudioRuleCountsSamplesAndTicksRoundHalfAway) {
  EXPECT_EQ(duration_to_ticks(Duration::from_nanos(10'417), 48000), 1);  // 0.50002 samples
  EXPECT_EQ(duration_to_ticks(Duration::from_nanos(10'400), 48000), 0);
  EXPECT_EQ(duration_to_ticks(Duration::max(), 48000), INT64_MAX);
  EncoderBase base;
  FramePtr f(av_frame_alloc());
  base.update_pts_audio(*f, Duration::from_secs(1), 48000);
  base.update_pts_audio(*f, Duration::from_millis(1020), 48000);
  EXPECT_EQ(f->pts, 960);
}

TEST(EncodedPacketStats, RecordsEveryPacketAndIsEmptyAfterACrashedHolder) {
  TempDir dir;
  auto out = open_output(dir.path() / "s.mp4");
  video::h264::H264EncoderBuilder b;
  b.with_input({AV_PIX_FMT_YUV420P, 160, 120, {1, 30}, {30, 1}})
      .with_bpp(0.1F)
      .with_preset(video::h264::H264Preset::Ultrafast)
      .with_encoders({"libx264"});
  auto enc = b.build(*out);
  ASSERT_TRUE(enc);
  auto stats = std::make_shared<EncodedPacketStats>();
  enc->base.set_stats(stats);
  ASSERT_GE(avformat_write_header(out.get(), nullptr), 0);
  media_core::MuxerSink sink(*out);
  for (int i = 0; i < 12; ++i)
    ASSERT_TRUE(enc->queue_frame(make_video_frame(AV_PIX_FMT_YUV420P, 160, 120, i),
                                 Duration::from_millis(static_cast<std::uint64_t>(i * 33)), sink));
  ASSERT_TRUE(enc->flush(sink));
  EXPECT_FALSE(sink.holds(enc->base.stream_index()));
  ASSERT_EQ(av_write_trailer(out.get()), 0);
  auto snap = stats->snapshot();
  ASSERT_EQ(snap.size(), 12u);
  EXPECT_TRUE(snap[0].keyframe);
  EXPECT_GT(snap[0].size, 0u);

  (void)rix::catch_panic("stats test", [&] { stats->with_entries([](auto&) { rix::panic("holder crashed"); }); });
  EXPECT_TRUE(stats->snapshot().empty());
  AVPacket* pkt = av_packet_alloc();
  stats->record(*pkt);  // ignored
  av_packet_free(&pkt);
}

}  // namespace
}  // namespace rix::enc_ffmpeg
