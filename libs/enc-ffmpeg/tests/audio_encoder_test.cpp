#include <cmath>

#include <gtest/gtest.h>

#include "media_fixture.h"
#include "rix/enc_ffmpeg/audio/aac.h"
#include "rix/enc_ffmpeg/audio/opus.h"
#include "rix/enc_ffmpeg/mux/fragmented_audio.h"

namespace rix::enc_ffmpeg::audio {
namespace {
using namespace rix::enc_ffmpeg::testing;
using media_info::SampleKind;
using media_info::SampleLayout;

AudioInfo info(std::uint32_t rate, std::size_t channels, SampleLayout layout = SampleLayout::Packed) {
  AudioInfo a;
  a.sample_format = {SampleKind::F32, layout};
  a.sample_rate = rate;
  a.channels = channels;
  a.time_base = {1, static_cast<int>(rate)};
  return a;
}

// A frame of a sine tone (packed float), with the given pts.
FramePtr tone(const AudioInfo& a, int samples, int64_t pts, float value = 0.25F) {
  FramePtr f(av_frame_alloc());
  f->format = AV_SAMPLE_FMT_FLT;
  f->sample_rate = static_cast<int>(a.sample_rate);
  f->ch_layout = a.channel_layout();
  f->nb_samples = samples;
  f->pts = pts;
  av_frame_get_buffer(f.get(), 0);
  auto* d = reinterpret_cast<float*>(f->data[0]);
  for (int i = 0; i < samples * static_cast<int>(a.channels); ++i) d[i] = value;
  return f;
}

TEST(BufferedResampler, GapsBecomeSilenceAndOverlapsMoveBackToBack) {
  auto r = BufferedResampler::create(info(48000, 1), info(48000, 1));
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->add_frame(tone(info(48000, 1), 100, 0, 1.0F)));
  ASSERT_TRUE(r->add_frame(tone(info(48000, 1), 100, 50, 1.0F)));  // overlaps: moved to 100
  EXPECT_EQ(r->min_next_pts(), 200);
  ASSERT_TRUE(r->add_frame(tone(info(48000, 1), 100, 300, 1.0F)));  // gap of 100
  ASSERT_TRUE(r->add_frame(tone(info(48000, 1), 10, 450, 1.0F)));   // gap of 50
  EXPECT_EQ(r->remaining_samples(), 460u);
  auto a = r->get_frame(250);
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)->pts, 0);
  const auto* s = reinterpret_cast<const float*>((*a)->data[0]);
  EXPECT_EQ(s[199], 1.0F);
  EXPECT_EQ(s[200], 0.0F);  // silence of the gap
  EXPECT_EQ(s[249], 0.0F);
  // The next frame starts at the next queued frame: the silence written up to
  // 250 covered part of the gap.
  EXPECT_EQ(r->remaining_samples(), 160u);
  auto b = r->get_frame(160);
  ASSERT_TRUE(b);
  EXPECT_EQ((*b)->pts, 300);
  const auto* t = reinterpret_cast<const float*>((*b)->data[0]);
  EXPECT_EQ(t[99], 1.0F);
  EXPECT_EQ(t[100], 0.0F);
  EXPECT_EQ(t[149], 0.0F);
  EXPECT_EQ(t[150], 1.0F);
  EXPECT_EQ(r->remaining_samples(), 0u);
}

TEST(AudioEncoders, SampleRateAndChannelChoice) {
  TempDir dir;
  struct Case { const AudioCodecSpec* spec; std::uint32_t in_rate; std::size_t channels; int want_rate; int want_channels; };
  const Case cases[] = {
      {&aac::kSpec, 44100, 2, 44100, 2}, {&aac::kSpec, 50000, 2, 64000, 2}, {&aac::kSpec, 192000, 6, 7350, 6},
      {&opus::kSpec, 44100, 6, 48000, 2}, {&opus::kSpec, 11025, 1, 12000, 1}, {&opus::kSpec, 96000, 2, 48000, 2},
  };
  for (const auto& c : cases) {
    auto out = open_output(dir.path() / (std::string("x.") + (c.spec == &aac::kSpec ? "m4a" : "ogg")));
    auto e = BufferedAudioEncoder::init(*c.spec, info(c.in_rate, c.channels), *out);
    ASSERT_TRUE(e) << e.error().display();
    EXPECT_EQ(e->codec().sample_rate, c.want_rate) << c.spec->label << " " << c.in_rate;
    EXPECT_EQ(e->codec().ch_layout.nb_channels, c.want_channels);
    EXPECT_EQ(out->streams[0]->time_base.den, c.want_rate);
  }
  EXPECT_EQ(AudioEncoderInitError(AudioEncoderInitError::Kind::CodecNotFound, "Opus").display(), "Opus codec not found");
  EXPECT_EQ(AudioEncoderInitError(AudioEncoderInitError::Kind::SampleRateNotSupported, "AAC", {}, 7).display(), "Sample rate not supported: 7");
}

TEST(AudioEncoders, OpusOggRoundTrip) {
  TempDir dir;
  auto path = dir.path() / "a.ogg";
  auto out = open_output(path);
  const auto in = info(44100, 2);
  auto enc = opus::OpusEncoder::init(in, *out);
  ASSERT_TRUE(enc) << enc.error().display();
  ASSERT_GE(avformat_write_header(out.get(), nullptr), 0);
  for (int i = 0; i < 50; ++i)  // 50 x 882 samples = 1 s
    ASSERT_TRUE(enc->send_frame(tone(in, 882, 0), Duration::from_millis(3000 + i * 20), *out));
  EXPECT_EQ(enc->base().first_pts(), 132300);
  ASSERT_TRUE(enc->flush(*out));
  ASSERT_EQ(av_write_trailer(out.get()), 0);
  out.reset();
  auto s = read_back(path);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].codec, "opus");
  EXPECT_EQ(s[0].channels, 2);
  EXPECT_NEAR(static_cast<double>(s[0].decoded_samples) / 48000.0, 1.0, 0.03);
}

TEST(FragmentedAudioFile, WritesReadableM4aAndFinishesOnce) {
  TempDir dir;
  const auto in = info(48000, 2);
  auto file = mux::fragmented_audio::FragmentedAudioFile::init(dir.path() / "new" / "audio.ogg", in);
  ASSERT_TRUE(file) << file.error().display();
  EXPECT_EQ(file->path(), dir.path() / "new" / "audio.m4a");
  for (int i = 0; i < 150; ++i)  // 3.2 s in 1024-sample frames
    ASSERT_TRUE(file->queue_frame(tone(in, 1024, 0), Duration::from_nanos(static_cast<uint64_t>(i) * 1024 * 1'000'000'000ULL / 48000)));
  ASSERT_TRUE(file->finish());
  ASSERT_TRUE(file->finish());
  auto s = read_back(dir.path() / "new" / "audio.m4a");
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].codec, "aac");
  EXPECT_EQ(s[0].sample_rate, 48000);
  EXPECT_NEAR(static_cast<double>(s[0].decoded_samples), 150 * 1024, 2048);
  for (size_t i = 1; i < s[0].frame_pts.size(); ++i) ASSERT_GT(s[0].frame_pts[i], s[0].frame_pts[i - 1]);
}

TEST(FragmentedAudioFile, AbandonedFileIsReadableUpToItsLastFragment) {
  TempDir dir;
  const auto in = info(48000, 1);
  {
    auto file = mux::fragmented_audio::FragmentedAudioFile::init(dir.path() / "cut", in);
    ASSERT_TRUE(file);
    for (int i = 0; i < 230; ++i)  // ~4.9 s
      ASSERT_TRUE(file->queue_frame(tone(in, 1024, static_cast<int64_t>(i) * 1024), kNoTimestamp));
    // Copy the file as it is on disk now, as a crash would leave it.
    std::filesystem::copy_file(file->path(), dir.path() / "crashed.m4a");
  }
  auto s = read_back(dir.path() / "crashed.m4a");
  ASSERT_EQ(s.size(), 1u);
  EXPECT_GE(s[0].decoded_samples, 2 * 48000);  // at least the complete fragments
  // A file with no frames finishes with the trailer alone (on drop).
  { auto empty = mux::fragmented_audio::FragmentedAudioFile::init(dir.path() / "empty.m4a", in); ASSERT_TRUE(empty); }
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "empty.m4a"));
}

}  // namespace
}  // namespace rix::enc_ffmpeg::audio
