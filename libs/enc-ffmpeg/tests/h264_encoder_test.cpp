#include <gtest/gtest.h>

#include "media_fixture.h"
#include "rix/media_core/muxer_sink.h"
#include "rix/enc_ffmpeg/video/h264.h"
#include "rix/enc_ffmpeg/video/h264_packet.h"
#include "rix/log/capture.h"
#include "rix/media_info/ffmpeg_log.h"
#include "rix/test_support/result.h"

namespace rix::enc_ffmpeg::video::h264 {
namespace {
using namespace rix::media_core::testing;

VideoInfo info(AVPixelFormat f, std::uint32_t w, std::uint32_t h, int fps = 30) {
  return {f, w, h, {1, fps}, {fps, 1}};
}

H264EncoderBuilder builder(VideoInfo in) {
  H264EncoderBuilder b;
  b.with_input(in).with_bpp(0.1F).with_preset(H264Preset::Ultrafast).with_encoders({"libx264"});
  return b;
}

TEST(H264Context, BitRateFormula) {
  struct Case {
    std::uint32_t w, h;
    int fps;
    float bpp;
    std::uint64_t want;
  };
  const Case cases[] = {{1920, 1080, 30, 0.15F, 9'331'200},
                        {1920, 1080, 60, 0.15F, 14'929'920},
                        {1280, 720, 30, 0.08F, 2'211'839},
                        {3840, 2160, 60, 0.3F, 119'439'364}};
  for (const auto& c : cases) {
    EXPECT_EQ(bit_rate_for(c.w, c.h, {c.fps, 1}, c.bpp), c.want);
    EXPECT_EQ(bit_rate_for(c.w, c.h, {c.fps, 1}, c.bpp) * 3 / 2, c.want * 3 / 2);
  }
}

TEST(H264Context, ConversionChoices) {
  const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
  {
    log::ScopedCapture cap;
    auto o = open_candidate(x264, {}, info(AV_PIX_FMT_YUV420P, 320, 240), 320, 240, 0.1F, false, false, false);
    ASSERT_OK(o);
    EXPECT_FALSE(o->converter);
    EXPECT_FALSE(o->converted_frame);
    EXPECT_TRUE(cap->find("No pixel format conversion needed (zero-copy path)"));
  }
  auto bgra = open_candidate(x264, {}, info(AV_PIX_FMT_BGRA, 320, 240), 320, 240, 0.1F, false, false, false);
  ASSERT_TRUE(bgra);
  ASSERT_TRUE(bgra->converter);
  EXPECT_EQ(bgra->converter->info.flags, SWS_FAST_BILINEAR);
  EXPECT_EQ(bgra->output_format, AV_PIX_FMT_YUV420P);
  // libx264 keeps the rate in whole kbit/s.
  EXPECT_NEAR(static_cast<double>(bgra->encoder->bit_rate), static_cast<double>(bit_rate_for(320, 240, {30, 1}, 0.1F)),
              1000.0);
  EXPECT_EQ(bgra->encoder->colorspace, AVCOL_SPC_BT709);
  EXPECT_EQ(bgra->encoder->color_range, AVCOL_RANGE_MPEG);
  auto scaled = open_candidate(x264, {}, info(AV_PIX_FMT_BGRA, 640, 480), 320, 240, 0.1F, false, true, false);
  ASSERT_TRUE(scaled);
  EXPECT_EQ(scaled->converter->info.flags, SWS_BICUBIC);
  EXPECT_EQ(scaled->encoder->bit_rate, 0);
  auto external = open_candidate(x264, {}, info(AV_PIX_FMT_BGRA, 320, 240), 320, 240, 0.1F, true, false, true);
  ASSERT_TRUE(external);
  EXPECT_FALSE(external->converter);
  EXPECT_EQ(external->output_format, AV_PIX_FMT_YUV420P);
  EXPECT_TRUE(external->encoder->flags & AV_CODEC_FLAG_GLOBAL_HEADER);
  auto odd = open_candidate(x264, {}, info(AV_PIX_FMT_BGRA, 1921, 1080), 1921, 1080, 0.1F, false, false, false);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().display(), "Invalid output dimensions 1921x1080; expected non-zero even width and height");
  EXPECT_EQ(odd.error().debug(), "InvalidOutputDimensions { width: 1921, height: 1080 }");
  Dictionary bad;
  bad.set("preset", "no-such-preset");
  auto rejected =
      open_candidate(x264, std::move(bad), info(AV_PIX_FMT_YUV420P, 320, 240), 320, 240, 0.1F, false, false, false);
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().kind(), H264EncoderError::Kind::FFmpeg);
}

// Encodes BGRA frames at an odd size through the builder into an MP4 and reads it back.
TEST(H264Encoder, EncodesAndWritesDecodableStream) {
  TempDir dir;
  auto path = dir.path() / "out.mp4";
  auto out = open_output(path);
  ASSERT_TRUE(out);
  log::ScopedCapture cap;
  auto enc = builder(info(AV_PIX_FMT_BGRA, 321, 241)).build(*out);
  ASSERT_OK(enc);
  auto odd = cap->find("Auto-adjusted odd dimensions to even for H264 encoding");
  ASSERT_TRUE(odd);
  EXPECT_EQ(std::get<std::uint64_t>(*odd->field("raw_width")), 321u);
  EXPECT_EQ(std::get<std::uint64_t>(*odd->field("output_width")), 320u);
  EXPECT_TRUE(cap->find("Using SOFTWARE H264 encoder (high CPU usage expected)"));
  EXPECT_EQ(out->streams[0]->time_base.den, 90000);
  EXPECT_EQ(enc->encoder->time_base.den, 30);
  EXPECT_FALSE(enc->encoder->flags & AV_CODEC_FLAG_GLOBAL_HEADER);
  ASSERT_GE(avformat_write_header(out.get(), nullptr), 0);
  media_core::MuxerSink sink(*out);
  for (int i = 0; i < 30; ++i) {
    auto r = enc->queue_frame(make_video_frame(AV_PIX_FMT_BGRA, 321, 241, i),
                              Duration::from_millis(static_cast<std::uint64_t>(1000 + i * 1000 / 30)), sink);
    ASSERT_OK(r);
  }
  EXPECT_EQ(enc->base.first_pts(), 30);
  ASSERT_TRUE(enc->flush(sink));
  ASSERT_EQ(av_write_trailer(out.get()), 0);
  out.reset();

  auto streams = read_back(path);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].codec, "h264");
  EXPECT_EQ(streams[0].width, 320);
  EXPECT_EQ(streams[0].height, 240);
  EXPECT_EQ(streams[0].primaries, AVCOL_PRI_BT709);
  ASSERT_EQ(streams[0].frame_pts.size(), 30u);
  for (size_t i = 1; i < streams[0].frame_pts.size(); ++i)
    EXPECT_GT(streams[0].frame_pts[i], streams[0].frame_pts[i - 1]);
}

TEST(H264Encoder, SameTimestampGetsNextTickAndWrongSizeIsRefused) {
  TempDir dir;
  auto out = open_output(dir.path() / "o.mp4");
  auto enc = builder(info(AV_PIX_FMT_BGRA, 320, 240)).build(*out);
  ASSERT_TRUE(enc);
  ASSERT_GE(avformat_write_header(out.get(), nullptr), 0);
  media_core::MuxerSink sink(*out);
  auto f0 = make_video_frame(AV_PIX_FMT_BGRA, 320, 240, 0);
  ASSERT_TRUE(enc->queue_frame(std::move(f0), Duration::from_millis(500), sink));
  ASSERT_TRUE(enc->queue_frame(make_video_frame(AV_PIX_FMT_BGRA, 320, 240, 1), Duration::from_millis(500), sink));
  EXPECT_EQ(enc->base.last_pts(), 1);
  auto wrong = enc->queue_frame(make_video_frame(AV_PIX_FMT_BGRA, 160, 120, 2), Duration::from_millis(600), sink);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind(), QueueFrameError::Kind::Converter);
  EXPECT_EQ(wrong.error().error().code, AVERROR_INPUT_CHANGED);
  EXPECT_TRUE(enc->queue_frame(make_video_frame(AV_PIX_FMT_BGRA, 320, 240, 3), Duration::from_millis(700), sink));

  // The caller's slot is filled once and reused.
  FramePtr slot;
  auto own = make_video_frame(AV_PIX_FMT_BGRA, 320, 240, 4);
  ASSERT_TRUE(enc->queue_frame_reusable(*own, slot, Duration::from_millis(800), sink));
  ASSERT_TRUE(slot);
  AVFrame* first_slot = slot.get();
  ASSERT_TRUE(enc->queue_frame_reusable(*own, slot, Duration::from_millis(833), sink));
  EXPECT_EQ(slot.get(), first_slot);
  EXPECT_NE(slot.get(), enc->converted_frame.get());

  auto wrap = enc->wrap_videotoolbox_pixel_buffer(nullptr);
  ASSERT_FALSE(wrap);
  EXPECT_EQ(wrap.error().display(),
            "VideoToolbox hardware input unavailable: encoder was not built for VideoToolbox hardware input");
  ASSERT_TRUE(enc->flush(sink));
  av_write_trailer(out.get());
}

// The hardware set-up is made to fail, whatever this machine has: both
// builds fall back to libx264 and say why.
TEST(H264Encoder, FallsBackWhenTheHardwareCandidateFailsToOpen) {
  TempDir dir;
  auto out = open_output(dir.path() / "o.mp4");
  std::vector<std::pair<int, int>> asked;
  auto failing =
      [&](int w,
          int h) -> Result<std::shared_ptr<videotoolbox_hw::VideoToolboxHwFrames>, videotoolbox_hw::HwFramesError> {
    asked.emplace_back(w, h);
    return std::unexpected(
        videotoolbox_hw::HwFramesError(videotoolbox_hw::HwFramesError::Kind::FramesInit, AVERROR(EIO)));
  };
  const std::string why =
      "VideoToolboxHwInput(\"Failed to initialize VideoToolbox hardware frames context: Input/output error\")";
  log::ScopedCapture cap;
  auto b = builder(info(AV_PIX_FMT_BGRA, 321, 240));
  b.with_encoders({"h264_vaapi", "libx264"}).with_hw_frames_factory(failing);
  auto enc = b.build(*out);
  ASSERT_OK(enc);
  EXPECT_TRUE(cap->find("Encoder h264_vaapi init failed: " + why));
  EXPECT_STREQ(enc->encoder->codec->name, "libx264");
  EXPECT_FALSE(enc->hw_frames);
  EXPECT_EQ(out->nb_streams, 1u);  // the failed candidate added no stream
  EXPECT_TRUE(cap->find("Using SOFTWARE H264 encoder (high CPU usage expected)"));

  auto standalone = b.build_standalone();
  ASSERT_OK(standalone);
  EXPECT_TRUE(cap->find("Standalone encoder h264_vaapi init failed: " + why));
  EXPECT_EQ(standalone->encoder_name, "libx264");
  // The pool is asked for at the (even) output size, once per build.
  EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{320, 240}, {320, 240}}));

  auto only_hardware =
      builder(info(AV_PIX_FMT_NV12, 320, 240)).with_encoders({"h264_vaapi"}).with_hw_frames_factory(failing);
  auto refused = only_hardware.build(*out);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().debug(), why);

  auto none = builder(info(AV_PIX_FMT_NV12, 320, 240)).with_encoders({"no_such_a", "no_such_b"}).build(*out);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "Codec not found");
}

// Where a render node exists, both builds really encode on the device:
// frames in memory are converted to NV12, uploaded and encoded.
TEST(H264Encoder, EncodesInHardwareWhereARenderNodeExists) {
  if (!has_render_node()) GTEST_SKIP() << "no /dev/dri render node on this machine";
  TempDir dir;
  const auto path = dir.path() / "hw.mp4";
  auto out = open_output(path);
  auto b = builder(info(AV_PIX_FMT_BGRA, 320, 240));
  b.with_encoders({"h264_vaapi"});
  auto enc = b.build(*out);
  ASSERT_OK(enc);
  ASSERT_TRUE(enc->hw_frames);
  EXPECT_EQ(enc->encoder->pix_fmt, AV_PIX_FMT_VAAPI);
  ASSERT_GE(avformat_write_header(out.get(), nullptr), 0);
  media_core::MuxerSink sink(*out);
  for (int i = 0; i < 30; ++i) {
    auto r = enc->queue_frame(make_video_frame(AV_PIX_FMT_BGRA, 320, 240, i),
                              Duration::from_millis(static_cast<std::uint64_t>(i * 1000 / 30)), sink);
    ASSERT_OK(r);
  }
  ASSERT_TRUE(enc->flush(sink));
  ASSERT_EQ(av_write_trailer(out.get()), 0);
  out.reset();
  auto streams = read_back(path);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].frame_pts.size(), 30u);

  auto standalone = b.build_standalone();
  ASSERT_OK(standalone);
  CollectingSink packets;
  for (int i = 0; i < 10; ++i) {
    auto f = make_video_frame(AV_PIX_FMT_BGRA, 320, 240, i);
    ASSERT_TRUE(standalone->encode(f.get(), Duration::from_millis(static_cast<std::uint64_t>(i * 33)), packets));
  }
  ASSERT_TRUE(standalone->encode(nullptr, kNoTimestamp, packets));
  EXPECT_EQ(packets.packets.size(), 10u);
}

TEST(H264Encoder, HardwareInputRefusals) {
  media_core::testing::ScopedEnv env(kForceSoftwareEnv, nullptr);
  TempDir dir;
  auto out = open_output(dir.path() / "o.mp4");
  auto text = [&](H264EncoderBuilder b) { return b.build_videotoolbox_hw_input(*out).error().display(); };
  EXPECT_EQ(text(builder(info(AV_PIX_FMT_BGRA, 320, 240))),
            "VideoToolbox hardware input unavailable: input pixel format BGRA is not NV12");
  EXPECT_EQ(text(builder(info(AV_PIX_FMT_NV12, 320, 240)).with_output_size(160, 120)),
            "VideoToolbox hardware input unavailable: scaling 320x240 -> 160x120 requires the software input path");
  EXPECT_EQ(builder(info(AV_PIX_FMT_NV12, 1280, 721)).build_videotoolbox_hw_input(*out).error().debug(),
            "InvalidOutputDimensions { width: 1280, height: 721 }");
  EXPECT_EQ(text(builder(info(AV_PIX_FMT_NV12, 320, 240)).with_crf(20)),
            "VideoToolbox hardware input unavailable: CRF encoding uses libx264");
  {
    media_core::testing::ScopedEnv force(kForceSoftwareEnv, "1");
    EXPECT_EQ(text(builder(info(AV_PIX_FMT_NV12, 320, 240))),
              "VideoToolbox hardware input unavailable: software encoder required for this resolution/frame rate");
  }
  // No VAAPI device here: the pool cannot be made and nothing is added.
  if (!has_render_node()) {
    EXPECT_EQ(text(builder(info(AV_PIX_FMT_NV12, 320, 240))),
              "VideoToolbox hardware input unavailable: Failed to create VideoToolbox hardware device context");
    EXPECT_EQ(out->nb_streams, 0u);
  }
}

// Half a second of a still picture, then half a second of noise, over and
// over: the average is easy to meet, the noise far above it.
FramePtr still_or_noise(int w, int h, int index, std::uint32_t& seed) {
  FramePtr f = make_video_frame(AV_PIX_FMT_YUV420P, w, h, 0);
  if ((index / 15) % 2 == 1)
    for (int p = 0; p < 3; ++p)
      for (int y = 0; y < (p == 0 ? h : h / 2); ++y)
        for (int x = 0; x < (p == 0 ? w : w / 2); ++x) {
          seed = seed * 1664525U + 1013904223U;
          f->data[p][y * f->linesize[p] + x] = static_cast<uint8_t>(seed >> 24);
        }
  return f;
}

// The peak rate is a bound libx264 keeps only with a buffer size: every
// second of the stream stays within the peak plus what the buffer holds.
TEST(H264Encoder, PeakRateIsEnforcedWithItsBuffer) {
  media_info::install_ffmpeg_log_routing();
  log::ScopedCapture cap;
  auto enc = builder(info(AV_PIX_FMT_YUV420P, 320, 240)).build_standalone();
  ASSERT_OK(enc);
  const std::int64_t peak = enc->encoder->rc_max_rate;
  // libx264 keeps rates in whole kbit/s (of 1,000 or 1,024 bits).
  EXPECT_NEAR(static_cast<double>(peak), static_cast<double>(enc->encoder->bit_rate) * 1.5,
              0.01 * static_cast<double>(peak));
  EXPECT_NEAR(enc->encoder->rc_buffer_size, static_cast<double>(peak), 0.01 * static_cast<double>(peak));  // one second
  for (const auto& e : cap->events()) EXPECT_EQ(e.message.find("VBV"), std::string::npos) << e.message;

  CollectingSink sink;
  std::uint32_t seed = 1;
  for (int i = 0; i < 240; ++i) {
    auto f = still_or_noise(320, 240, i, seed);
    ASSERT_TRUE(enc->encode(f.get(), Duration::from_nanos(static_cast<uint64_t>(i) * 1'000'000'000 / 30), sink));
  }
  ASSERT_TRUE(enc->encode(nullptr, kNoTimestamp, sink));
  std::vector<std::int64_t> bits;  // per frame, in encode order
  for (const auto& p : sink.packets) bits.push_back(static_cast<std::int64_t>(p.data().size()) * 8);
  ASSERT_EQ(bits.size(), 240u);
  std::int64_t worst = 0;
  for (std::size_t i = 0; i + 30 <= bits.size(); ++i) {
    std::int64_t second = 0;
    for (std::size_t k = i; k < i + 30; ++k) second += bits[k];
    worst = std::max(worst, second);
  }
  // With frame threads libx264 decides on estimates of frames still being
  // encoded, and how far they run ahead depends on scheduling: a loaded
  // machine sees a few per cent over the exact bound (without a buffer it
  // was several times over).
  EXPECT_LE(static_cast<double>(worst), 1.1 * static_cast<double>(peak + enc->encoder->rc_buffer_size));
}

TEST(H264PacketEncoder, StandaloneBuildHandsBackPacketsWithGlobalHeader) {
  log::ScopedCapture cap;
  auto enc = builder(info(AV_PIX_FMT_BGRA, 320, 240)).build_standalone();
  ASSERT_OK(enc);
  EXPECT_TRUE(cap->find("Selected standalone H264 encoder"));
  EXPECT_TRUE(enc->encoder->flags & AV_CODEC_FLAG_GLOBAL_HEADER);
  EXPECT_GT(enc->encoder->extradata_size, 0);
  EXPECT_EQ(enc->encoder_name, "libx264");
  CollectingSink sink;
  for (int i = 0; i < 10; ++i) {
    auto f = make_video_frame(AV_PIX_FMT_BGRA, 320, 240, i);
    ASSERT_TRUE(enc->encode(f.get(), Duration::from_millis(static_cast<std::uint64_t>(2000 + i * 33)), sink));
  }
  EXPECT_EQ(enc->first_pts(), 60);
  ASSERT_TRUE(enc->encode(nullptr, kNoTimestamp, sink));
  ASSERT_EQ(sink.packets.size(), 10u);
  EXPECT_TRUE(sink.packets[0].key());
  EXPECT_EQ(sink.packets[0].time_base().den, 30);  // the codec's own: the sink names none
  EXPECT_EQ(sink.ended, std::vector<unsigned>{0});
  // Without timestamp and pts: logged and left unchanged.
  auto f = make_video_frame(AV_PIX_FMT_BGRA, 320, 240, 0);
  f->pts = AV_NOPTS_VALUE;
  enc->update_pts(*f, kNoTimestamp);
  EXPECT_EQ(f->pts, AV_NOPTS_VALUE);
  auto e = cap->find("Frame has no pts");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->target, "rix_enc_ffmpeg::video::h264_packet");
}

}  // namespace
}  // namespace rix::enc_ffmpeg::video::h264
