#include "rix/test_support/temp_folder.h"
#include "rix/enc_avfoundation/mp4.h"

#include <cstdio>
#include <sstream>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "rix/log/capture.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include "rix/test_support/result.h"

namespace rix::enc_avfoundation::mp4 {
namespace {

namespace fs = std::filesystem;
using K = QueueFrameError::Kind;

using TempDir = rix::testing::TempFolder;

VideoInfo video(std::uint32_t w = 320, std::uint32_t h = 240, int fps = 30) {
  return {AV_PIX_FMT_NV12, w, h, {1, fps}, {fps, 1}};
}

AudioInfo audio(std::uint32_t rate = 48000, std::size_t channels = 2) {
  AudioInfo a;
  a.sample_format = {media_info::SampleKind::F32, media_info::SampleLayout::Planar};
  a.sample_rate = rate;
  a.channels = channels;
  a.time_base = {1, static_cast<int>(rate)};
  return a;
}

SampleBuffer image(int w = 320, int h = 240, int index = 0) {
  auto f = media_frame::Frame::allocate(AV_PIX_FMT_NV12, w, h);
  for (int y = 0; y < h; ++y)
    std::memset(f->av()->data[0] + y * f->av()->linesize[0], (index * 7 + y) & 0xff, static_cast<size_t>(w));
  for (int y = 0; y < h / 2; ++y) std::memset(f->av()->data[1] + y * f->av()->linesize[1], 128, static_cast<size_t>(w));
  SampleBuffer s;
  s.image = std::move(*f);
  return s;
}

media_info::FramePtr pcm(int rate, int samples, int channels = 2) {
  media_info::FramePtr f(av_frame_alloc());
  f->format = AV_SAMPLE_FMT_FLTP;
  f->sample_rate = rate;
  av_channel_layout_default(&f->ch_layout, channels);
  f->nb_samples = samples;
  if (samples > 0) {
    av_frame_get_buffer(f.get(), 0);
    for (int c = 0; c < channels; ++c)
      for (int i = 0; i < samples; ++i)
        reinterpret_cast<float*>(f->extended_data[c])[i] = 0.1F * static_cast<float>((i % 50) - 25) / 25.0F;
  }
  return f;
}

Duration ms(std::uint64_t v) { return Duration::from_millis(v); }
Duration us(std::uint64_t v) { return Duration::from_micros(v); }

std::unique_ptr<MP4Encoder> make(const fs::path& path, std::optional<AudioInfo> a = std::nullopt,
                                 bool instant = false) {
  auto e = MP4Encoder::init(path, video(), a, std::nullopt, BitrateProfile::Balanced, instant);
  EXPECT_OK(e);
  return e ? std::move(*e) : nullptr;
}

TEST(MP4EncoderInit, RejectsInvalidConfigBeforeTouchingFiles) {
  TempDir dir;
  const fs::path path = dir.path() / "sub" / "out.mp4";
  struct Case {
    VideoInfo v;
    const char* text;
  };
  const Case cases[] = {
      {video(0, 1080), "InvalidConfig: Video dimensions must be non-zero, got 0x1080"},
      {{AV_PIX_FMT_NV12, 320, 240, {1, 30}, {30, 0}},
       "InvalidConfig: Frame rate components must be positive, got 30/0"},
      {{AV_PIX_FMT_NV12, 320, 240, {1, 30}, {0, 1}}, "InvalidConfig: Frame rate components must be positive, got 0/1"},
  };
  for (const auto& c : cases) {
    auto e = MP4Encoder::init(path, c.v, std::nullopt, std::nullopt, BitrateProfile::Balanced, false);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().display(), c.text);
  }
  EXPECT_FALSE(fs::exists(dir.path() / "sub"));
}

TEST(MP4EncoderInit, SizesBitRatesAndKeyFrameIntervals) {
  EXPECT_EQ(video_bit_rate(1920, 1080, 30, BitrateProfile::Ultra, true), 3'500'000.0F);
  EXPECT_EQ(video_bit_rate(1920, 1080, 60, BitrateProfile::Balanced, true), 4'000'000.0F);
  EXPECT_EQ(video_bit_rate(3840, 2160, 30, BitrateProfile::Balanced, true), 8'000'000.0F);
  EXPECT_EQ(video_bit_rate(1920, 1080, 30, BitrateProfile::Compatibility, false), 5'184'000.0F);
  EXPECT_EQ(video_bit_rate(1920, 1080, 30, BitrateProfile::Balanced, false), 10'368'000.0F);
  EXPECT_EQ(video_bit_rate(1920, 1080, 30, BitrateProfile::Ultra, false), 20'736'000.0F);
  EXPECT_EQ(video_bit_rate(1280, 720, 30, BitrateProfile::Balanced, false), 8'000'000.0F);
  EXPECT_EQ(video_bit_rate(1920, 1080, 120, BitrateProfile::Ultra, false),
            video_bit_rate(1920, 1080, 60, BitrateProfile::Ultra, false));
  EXPECT_EQ(key_frame_interval(30), 22);
  EXPECT_EQ(key_frame_interval(60), 45);
  EXPECT_EQ(key_frame_interval(24), 18);
  EXPECT_EQ(key_frame_interval(120), 90);
  EXPECT_EQ(key_frame_interval(0.5F), 1);

  TempDir dir;
  struct Case {
    std::uint32_t w, h;
    std::optional<std::uint32_t> out;
    std::uint32_t want_w, want_h;
  };
  const Case cases[] = {{1920, 1080, 720, 1280, 720},
                        {1366, 768, 720, 1280, 720},
                        {320, 241, std::nullopt, 318, 240},
                        {320, 240, 1, 2, 2}};
  for (const auto& c : cases) {
    auto e =
        MP4Encoder::init(dir.path() / "s.mp4", video(c.w, c.h), std::nullopt, c.out, BitrateProfile::Balanced, false);
    ASSERT_OK(e);
    EXPECT_EQ((*e)->output_width(), c.want_w);
    EXPECT_EQ((*e)->output_height(), c.want_h);
  }
}

TEST(MP4EncoderInit, ReplacesExistingFileCreatesFoldersAndResamplesAbove48k) {
  TempDir dir;
  const fs::path path = dir.path() / "a" / "b" / "out.mp4";
  fs::create_directories(path.parent_path());
  { std::ofstream(path) << "old"; }
  log::ScopedCapture cap;
  auto e = MP4Encoder::init(path, video(), audio(96000), std::nullopt, BitrateProfile::Balanced, false);
  ASSERT_OK(e);
  EXPECT_TRUE(cap->find("Output file already exists, removing before creating AVAssetWriter"));
  EXPECT_TRUE(cap->find("Audio sample rate 96000 exceeds AAC max 48000, resampling"));
  EXPECT_TRUE((*e)->has_resampler());
  EXPECT_EQ((*e)->audio_target_rate(), 48000u);
  auto plain = MP4Encoder::init(dir.path() / "new" / "x.mp4", video(), audio(44100), std::nullopt,
                                BitrateProfile::Balanced, false);
  ASSERT_TRUE(plain);
  EXPECT_FALSE((*plain)->has_resampler());
  EXPECT_EQ((*plain)->audio_target_rate(), 44100u);
}

TEST(MP4EncoderVideo, HeldFrameMonotonicPtsAndDeferredOffset) {
  TempDir dir;
  auto e = make(dir.path() / "v.mp4");
  ASSERT_TRUE(e->queue_video_frame(image(), ms(500)));
  EXPECT_TRUE(e->session_started());
  EXPECT_EQ(e->pending_video_pts(), ms(500));  // held, not yet written
  EXPECT_EQ(e->video_frames(), 0u);
  ASSERT_TRUE(e->queue_video_frame(image(), ms(500)));  // same timestamp: 1 us later
  EXPECT_EQ(e->last_video_pts(), ms(500));
  EXPECT_EQ(e->pending_video_pts(), us(500'001));
  ASSERT_TRUE(e->queue_video_frame(image(), ms(533)));  // the corrected frame is written: its offset becomes current
  EXPECT_EQ(e->timestamp_offset(), Duration::zero());   // 0.5 s - 0.500001 s is negative: no deferred offset
  EXPECT_EQ(e->pending_video_pts(), ms(533));
  EXPECT_EQ(e->video_frames(), 2u);
}

TEST(MP4EncoderVideo, PauseResumeCutsThePausedSpan) {
  TempDir dir;
  auto e = make(dir.path() / "p.mp4");
  e->pause();  // nothing taken yet: no pause
  EXPECT_FALSE(e->paused());
  ASSERT_TRUE(e->queue_video_frame(image(), ms(9967)));
  ASSERT_TRUE(e->queue_video_frame(image(), ms(10000)));
  e->pause();
  // The held frame keeps its whole interval: the cut starts where it ends.
  EXPECT_EQ(e->pause_start(), Duration::from_nanos(10'033'333'333));
  ASSERT_TRUE(e->queue_video_frame(image(), ms(12000)));  // dropped while paused
  e->pause();
  EXPECT_EQ(e->pause_start(), Duration::from_nanos(10'033'333'333));
  e->resume();
  ASSERT_TRUE(e->queue_video_frame(image(), ms(15000)));
  EXPECT_EQ(e->last_video_pts(), ms(10000));
  EXPECT_EQ(e->pending_video_pts(), us(10'033'333));  // one interval after the frame before the pause
  EXPECT_EQ(e->timestamp_offset(), Duration::from_nanos(4'966'666'667));
  ASSERT_TRUE(e->queue_video_frame(image(), ms(15033)));
  EXPECT_EQ(e->pending_video_pts(), us(10'066'333));
}

TEST(MP4EncoderVideo, PauseShorterThanAFrameCutsNothing) {
  TempDir dir;
  auto e = make(dir.path() / "s.mp4");
  ASSERT_TRUE(e->queue_video_frame(image(), ms(1000)));
  e->pause();
  e->resume();
  ASSERT_TRUE(e->queue_video_frame(image(), ms(1020)));
  EXPECT_EQ(e->timestamp_offset(), Duration::zero());
  EXPECT_EQ(e->pending_video_pts(), ms(1020));
  EXPECT_FALSE(e->pause_start());
}

// ffmpeg decodes a file with two pauses without a single complaint: no frame
// lasts one tick, no decode time repeats.
TEST(MP4EncoderVideo, FileWithPausesPassesStrictDecode) {
  TempDir dir;
  const fs::path path = dir.path() / "paused.mp4";
  {
    auto e = make(path, audio());
    // Frames on the 30 fps grid; each pause lasts 21 frame intervals.
    std::uint64_t frame = 0;
    const auto t = [&] { return Duration::from_nanos(frame * 1'000'000'000 / 30); };
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < 20; ++i, ++frame) {
        ASSERT_TRUE(e->queue_video_frame(image(320, 240, i), t()));
        ASSERT_TRUE(e->queue_audio_frame(*pcm(48000, 1600), t()));
      }
      e->pause();
      frame += 21;
      e->resume();
    }
    ASSERT_TRUE(e->finish(std::nullopt));
  }
  FILE* p = ::popen(("ffmpeg -nostdin -v error -xerror -i '" + path.string() + "' -f null - 2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  EXPECT_EQ(::pclose(p), 0) << out;
  EXPECT_EQ(out, "");
  FILE* q =
      ::popen(("ffprobe -v error -select_streams v:0 -show_entries packet=duration -of csv=p=0 '" + path.string() + "'")
                  .c_str(),
              "r");
  ASSERT_NE(q, nullptr);
  std::string durations;
  while ((n = std::fread(buf, 1, sizeof buf, q)) > 0) durations.append(buf, n);
  ::pclose(q);
  std::istringstream lines(durations);
  std::string line;
  int packets = 0;
  while (std::getline(lines, line)) {
    if (line.empty() || line == "N/A") continue;
    ++packets;
    EXPECT_GT(std::stoll(line), 1) << "a frame of one tick";
  }
  EXPECT_EQ(packets, 60);
}

TEST(MP4EncoderVideo, WrongSizedFramesAreDroppedWithThrottledWarnings) {
  TempDir dir;
  auto e = make(dir.path() / "m.mp4");
  log::ScopedCapture cap;
  for (int i = 0; i < 200; ++i)
    ASSERT_TRUE(e->queue_video_frame(image(160, 120), ms(static_cast<std::uint64_t>(i) * 33)));
  EXPECT_EQ(e->mismatch_count(), 200u);
  EXPECT_EQ(cap->count("Frame dimension mismatch, dropping frame to protect writer"), 7u);  // 1-5, 100, 200
  EXPECT_FALSE(e->session_started());
}

TEST(MP4EncoderAudio, SamplePlacementAndLeadChecks) {
  TempDir dir;
  auto e = make(dir.path() / "a.mp4", audio());
  EXPECT_EQ(MP4Encoder::init(dir.path() / "n.mp4", video(), std::nullopt, std::nullopt, BitrateProfile::Balanced, false)
                .value()
                ->queue_audio_frame(*pcm(48000, 1024), ms(0))
                .error()
                .kind(),
            K::NoEncoder);
  ASSERT_TRUE(e->queue_audio_frame(*pcm(48000, 1024), ms(1000)));
  EXPECT_EQ(e->last_audio_end_pts(), 49024);
  ASSERT_TRUE(e->queue_audio_frame(*pcm(48000, 1024), ms(1020)));
  EXPECT_EQ(e->last_audio_end_pts(), 50048);  // started at 49024, not 48960
  {
    log::ScopedCapture cap;
    ASSERT_TRUE(e->queue_audio_frame(*pcm(48000, 0), ms(1100)));
    EXPECT_TRUE(cap->find("Received audio frame with 0 samples, skipping"));
    EXPECT_EQ(e->last_audio_end_pts(), 50048);
  }
  // A rate change converts the previous end to the new rate first.
  ASSERT_TRUE(e->queue_audio_frame(*pcm(44100, 441), ms(1000)));
  EXPECT_EQ(e->last_audio_timescale(), 44100);
  EXPECT_EQ(e->last_audio_end_pts(), 45982 + 441);  // 50048/48000 s in 44100ths, rounded
}

TEST(MP4EncoderAudio, RoundingAndResampledTimescale) {
  TempDir dir;
  auto e = make(dir.path() / "r.mp4", audio());
  ASSERT_TRUE(e->queue_audio_frame(*pcm(48000, 10), Duration::from_nanos(10'400)));
  EXPECT_EQ(e->last_audio_end_pts(), 10);
  auto f = make(dir.path() / "r2.mp4", audio());
  ASSERT_TRUE(f->queue_audio_frame(*pcm(48000, 10), Duration::from_nanos(10'500)));
  EXPECT_EQ(f->last_audio_end_pts(), 11);
  auto hi =
      MP4Encoder::init(dir.path() / "hi.mp4", video(), audio(96000), std::nullopt, BitrateProfile::Balanced, false);
  ASSERT_TRUE(hi);
  ASSERT_TRUE((*hi)->queue_audio_frame(*pcm(96000, 2048), ms(1000)));
  EXPECT_EQ((*hi)->last_audio_timescale(), 96000);
  EXPECT_EQ((*hi)->last_audio_end_pts(), 96000 + 2048);
}

TEST(MP4EncoderAudio, StreamsMayNotRunTwoSecondsAhead) {
  TempDir dir;
  auto e = make(dir.path() / "l.mp4", audio());
  ASSERT_TRUE(e->queue_audio_frame(*pcm(48000, 4800), ms(0)));
  // Video 2.5 s ahead of the written audio is refused.
  EXPECT_EQ(e->queue_video_frame(image(), ms(2600)).error().kind(), K::NotReadyForMore);
  ASSERT_TRUE(e->queue_video_frame(image(), ms(2000)));
  // Audio ending more than 2 s after the held video frame is refused.
  EXPECT_EQ(e->queue_audio_frame(*pcm(48000, 48000), ms(3500)).error().kind(), K::NotReadyForMore);
  EXPECT_TRUE(e->queue_audio_frame(*pcm(48000, 1024), ms(3000)));
  auto instant = make(dir.path() / "i.mp4", audio(), true);
  ASSERT_TRUE(instant->queue_audio_frame(*pcm(48000, 480), ms(0)));
  EXPECT_TRUE(instant->queue_video_frame(image(), ms(5000)));
}

TEST(MP4EncoderFinish, StatesAndSessionEnd) {
  TempDir dir;
  auto e = make(dir.path() / "f.mp4", audio());
  EXPECT_EQ(e->finish(std::nullopt).error(), FinishError::NotWriting);
  ASSERT_TRUE(e->queue_audio_frame(*pcm(48000, 1024), ms(0)));
  log::ScopedCapture cap;
  EXPECT_EQ(e->finish(std::nullopt).error(), FinishError::NoFrames);
  EXPECT_TRUE(cap->find("Encoder attempted to finish with no frame"));
  EXPECT_FALSE(e->finished());

  // Audio running beyond the video: the session ends at the audio end.
  auto a = make(dir.path() / "g.mp4", audio());
  ASSERT_TRUE(a->queue_video_frame(image(), ms(0)));
  for (int i = 0; i < 30; ++i)
    ASSERT_TRUE(a->queue_audio_frame(*pcm(48000, 1600), ms(static_cast<std::uint64_t>(i) * 33)));
  ASSERT_TRUE(a->finish(ms(10)));
  EXPECT_EQ(a->session_end_us(), 1'000'000);
  EXPECT_EQ(a->finish(std::nullopt).error(), FinishError::NotWriting);
  EXPECT_EQ(a->queue_video_frame(image(), ms(2000)).error().kind(), K::Finished);

  // An end before the last frame's end: that frame plus one interval.
  auto v = make(dir.path() / "h.mp4");
  ASSERT_TRUE(v->queue_video_frame(image(), ms(0)));
  ASSERT_TRUE(v->queue_video_frame(image(), ms(100)));
  ASSERT_TRUE(v->finish(ms(50)));
  EXPECT_EQ(v->session_end_us(), 133'333);

  // Finishing while paused ends at the pause start.
  auto p = make(dir.path() / "k.mp4");
  ASSERT_TRUE(p->queue_video_frame(image(), ms(0)));
  ASSERT_TRUE(p->queue_video_frame(image(), ms(1000)));
  p->pause();
  ASSERT_TRUE(p->finish(ms(5000)));
  EXPECT_EQ(p->session_end_us(), 1'033'333);
}

struct FakeWriter : asset_writer::StatusSource {
  std::function<asset_writer::WriterStatus()> next;
  asset_writer::WriterStatus status() const override { return next(); }
  std::string error_text() const override { return "disk full"; }
};

struct FakeClock {
  std::chrono::nanoseconds t{0};
  WaitClock clock() {
    return {[this] { return t; }, [this](std::chrono::milliseconds d) { t += d; }};
  }
};

TEST(MP4EncoderFinish, BoundedWaitForTheWriter) {
  using asset_writer::WriterStatus;
  using namespace std::chrono_literals;
  struct Case {
    std::chrono::milliseconds completes_after;
    bool want;
    std::size_t warnings;
    const char* last_message;
  };
  const Case cases[] = {{50ms, true, 0, nullptr},
                        {5000ms, true, 2, "Writer finished after 5.000s"},
                        {20000ms, false, 4, "Writer timeout after 10.000s - still in Writing state"}};
  for (const auto& c : cases) {
    FakeClock fc;
    FakeWriter w;
    w.next = [&] { return fc.t >= c.completes_after ? WriterStatus::Completed : WriterStatus::Writing; };
    log::ScopedCapture cap;
    EXPECT_EQ(wait_for_writer_finished(w, fc.clock()), c.want);
    std::size_t warnings = 0;
    for (const auto& ev : cap->events()) warnings += ev.message.rfind("Writer still finalizing after", 0) == 0;
    EXPECT_EQ(warnings, c.warnings);
    if (c.last_message)
      EXPECT_EQ(cap->events().back().message, c.last_message);
    else
      EXPECT_TRUE(cap->events().empty());
  }
  FakeClock fc;
  FakeWriter failed;
  failed.next = [] { return WriterStatus::Failed; };
  log::ScopedCapture cap;
  EXPECT_FALSE(wait_for_writer_finished(failed, fc.clock()));
  EXPECT_TRUE(cap->find("Writer failed with error: \"disk full\""));
}

// A short recording with audio, read back by decoding the file.
TEST(MP4EncoderFinish, WritesAPlayableFileWithAlignedStreams) {
  TempDir dir;
  const fs::path path = dir.path() / "rec.mp4";
  {
    auto e = make(path, audio());
    for (int i = 0; i < 30; ++i) {
      const auto t = ms(static_cast<std::uint64_t>(i) * 1000 / 30);
      ASSERT_TRUE(e->queue_video_frame(image(320, 240, i), t));
      ASSERT_TRUE(e->queue_audio_frame(*pcm(48000, 1600), t));
    }
    ASSERT_TRUE(e->finish(ms(1000)));
    EXPECT_EQ(e->video_frames(), 30u);
    EXPECT_EQ(e->writer().status(), asset_writer::WriterStatus::Completed);
  }
  AVFormatContext* in = nullptr;
  ASSERT_EQ(avformat_open_input(&in, path.c_str(), nullptr, nullptr), 0);
  ASSERT_GE(avformat_find_stream_info(in, nullptr), 0);
  ASSERT_EQ(in->nb_streams, 2u);
  int video_packets = 0;
  int64_t last_video_pts = INT64_MIN;
  double first[2] = {-1, -1};
  AVPacket* pkt = av_packet_alloc();
  while (av_read_frame(in, pkt) >= 0) {
    AVStream* s = in->streams[pkt->stream_index];
    if (first[pkt->stream_index] < 0) first[pkt->stream_index] = static_cast<double>(pkt->pts) * av_q2d(s->time_base);
    if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      ++video_packets;
      EXPECT_STREQ(avcodec_get_name(s->codecpar->codec_id), "h264");
      EXPECT_GT(pkt->dts, last_video_pts);
      last_video_pts = pkt->dts;
    } else {
      EXPECT_STREQ(avcodec_get_name(s->codecpar->codec_id), "aac");
    }
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  EXPECT_EQ(video_packets, 30);
  EXPECT_NEAR(first[0], first[1], 0.05);  // both streams start at the session's zero
  EXPECT_NEAR(static_cast<double>(in->duration) / AV_TIME_BASE, 1.0, 0.1);
  avformat_close_input(&in);
}

}  // namespace
}  // namespace rix::enc_avfoundation::mp4
