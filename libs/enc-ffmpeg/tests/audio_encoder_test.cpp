#include <cmath>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "media_fixture.h"
#include "rix/media_core/muxer_sink.h"
#include "rix/enc_ffmpeg/audio/aac.h"
#include "rix/enc_ffmpeg/audio/opus.h"
#include "rix/enc_ffmpeg/mux/fragmented_audio.h"
#include "rix/test_support/result.h"

namespace rix::enc_ffmpeg::audio {
namespace {
using namespace rix::media_core::testing;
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

// A 1 kHz sine (amplitude 0.5) in packed float, every channel the same,
// starting at input sample `pts`.
FramePtr sine(const AudioInfo& a, int samples, int64_t pts) {
  FramePtr f = tone(a, samples, pts);
  auto* d = reinterpret_cast<float*>(f->data[0]);
  for (int i = 0; i < samples; ++i)
    for (std::size_t c = 0; c < a.channels; ++c)
      d[static_cast<std::size_t>(i) * a.channels + c] =
          static_cast<float>(0.5 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(pts + i) / a.sample_rate));
  return f;
}

// Ten seconds of a tone sent in 1,024-sample frames and read back in the
// codec's frame size, through the conversion each encoder really makes: the
// output is the same tone at the output rate, sample for sample (a sample
// inserted or lost shifts everything after it), and each frame's pts is where
// the previous one ended.
TEST(BufferedResampler, ToneStaysContinuousThroughEveryEncoderConversion) {
  struct Case {
    const AudioCodecSpec* spec;
    std::uint32_t rate;
    std::size_t channels;
  };
  const Case cases[] = {{&opus::kSpec, 44100, 2}, {&opus::kSpec, 44100, 1}, {&opus::kSpec, 22050, 2},
                        {&aac::kSpec, 44100, 2},  {&aac::kSpec, 50000, 1},  {&aac::kSpec, 192000, 2}};
  for (const auto& c : cases) {
    const AudioInfo in = info(c.rate, c.channels);
    const AVCodec* codec = avcodec_find_encoder_by_name(c.spec->codec_name);
    ASSERT_NE(codec, nullptr);
    auto out = codec_audio_info(*c.spec, *codec, in);
    ASSERT_OK(out);
    const int frame = c.spec == &opus::kSpec ? 960 : 1024;
    const std::string label = fmt::format("{} from {} Hz to {} Hz", c.spec->label, c.rate, out->sample_rate);
    auto r = BufferedResampler::create(in, *out);
    ASSERT_TRUE(r);
    const bool planar = out->sample_format.layout == SampleLayout::Planar;
    std::vector<float> got;  // the first channel
    int64_t next_pts = 0;
    std::vector<int64_t> misplaced;  // pts of frames that do not follow the previous one
    auto take = [&](int n) {
      auto f = r->get_frame(n);
      ASSERT_TRUE(f);
      if ((*f)->pts != next_pts) misplaced.push_back((*f)->pts);
      next_pts = (*f)->pts + n;
      const auto* d = reinterpret_cast<const float*>((*f)->data[0]);
      for (int i = 0; i < n; ++i) got.push_back(d[planar ? i : i * static_cast<int>(out->channels)]);
    };
    const int64_t total_in = int64_t{c.rate} * 10;
    for (int64_t pos = 0; pos < total_in; pos += 1024) {
      ASSERT_TRUE(r->add_frame(sine(in, static_cast<int>(std::min<int64_t>(1024, total_in - pos)), pos)));
      while (r->remaining_samples() >= static_cast<std::uint64_t>(frame)) take(frame);
    }
    ASSERT_TRUE(r->drain());
    while (const auto left = r->remaining_samples())
      take(static_cast<int>(std::min<std::uint64_t>(left, static_cast<std::uint64_t>(frame))));

    EXPECT_EQ(misplaced.size(), 0u) << label << ", first at " << (misplaced.empty() ? 0 : misplaced[0]);
    const double out_rate = out->sample_rate;
    EXPECT_NEAR(static_cast<double>(got.size()), 10.0 * out_rate, 2.0) << label;
    // The resampler's filter edges at the very start and end are left out.
    double worst = 0;
    std::size_t worst_at = 0;
    for (std::size_t i = 64; i + 64 < got.size(); ++i) {
      const double want = 0.5 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / out_rate);
      if (const double e = std::abs(got[i] - want); e > worst) worst = e, worst_at = i;
    }
    EXPECT_LT(worst, 0.005) << label << ": off by " << worst << " at output sample " << worst_at;
  }
}

// Captured audio: the samples run on without a break while their timestamps
// jitter by up to half a millisecond, and after one second the source stops
// for 100 ms. The jitter moves nothing (the tone stays whole); the stop
// becomes silence up to where the next timestamp puts the audio.
TEST(BufferedResampler, TimestampJitterIsIgnoredAndARealHoleBecomesSilence) {
  const AudioInfo in = info(44100, 1);
  auto r = BufferedResampler::create(in, info(48000, 1));
  ASSERT_TRUE(r);
  constexpr int kFrames = 86, kHoleAt = 43, kHole = 4410;  // 100 ms
  auto jitter = [](int k) { return (k * 7) % 23; };        // 0 to 22 samples
  for (int k = 0; k < kFrames; ++k) {
    FramePtr f = sine(in, 1024, int64_t{k} * 1024);  // the tone follows the sample count
    f->pts += jitter(k) + (k >= kHoleAt ? kHole : 0);
    ASSERT_TRUE(r->add_frame(std::move(f)));
  }
  ASSERT_TRUE(r->drain());
  std::vector<float> got;  // placed by pts: a frame may start after a gap left by the one before
  while (const auto left = r->remaining_samples()) {
    auto f = r->get_frame(static_cast<int>(std::min<std::uint64_t>(left, 960)));
    ASSERT_TRUE(f);
    ASSERT_GE((*f)->pts, static_cast<int64_t>(got.size()));
    got.resize(static_cast<std::size_t>((*f)->pts), 0.0F);
    const auto* d = reinterpret_cast<const float*>((*f)->data[0]);
    got.insert(got.end(), d, d + (*f)->nb_samples);
  }
  const int64_t before = std::llround(kHoleAt * 1024 * 48000.0 / 44100);  // output of the first second
  const int64_t after = std::llround((kHoleAt * 1024 + jitter(kHoleAt) + kHole) * 48000.0 / 44100);
  ASSERT_EQ(got.size(), static_cast<std::size_t>(after + std::llround((kFrames - kHoleAt) * 1024 * 48000.0 / 44100)));
  auto worst = [&](int64_t from, int64_t to, int64_t shift, double phase) {
    double w = 0;
    for (int64_t n = from; n < to; ++n)
      w = std::max(w, std::abs(got[static_cast<std::size_t>(n)] -
                               0.5 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(n - shift) / 48000.0 + phase)));
    return w;
  };
  EXPECT_LT(worst(64, before - 64, 0, 0), 0.005);
  for (int64_t n = before + 1; n < after - 1; ++n) ASSERT_EQ(got[static_cast<std::size_t>(n)], 0.0F) << n;
  EXPECT_LT(
      worst(after + 64, static_cast<int64_t>(got.size()) - 64, after, 2.0 * M_PI * 1000.0 * kHoleAt * 1024 / 44100),
      0.005);
}

TEST(AudioEncoders, SampleRateAndChannelChoice) {
  TempDir dir;
  struct Case {
    const AudioCodecSpec* spec;
    std::uint32_t in_rate;
    std::size_t channels;
    int want_rate;
    int want_channels;
  };
  const Case cases[] = {
      {&aac::kSpec, 44100, 2, 44100, 2},
      {&aac::kSpec, 50000, 2, 64000, 2},
      {&aac::kSpec, 96000, 2, 96000, 2},
      // Above every rate the codec lists: the highest, the nearest below.
      {&aac::kSpec, 192000, 6, 96000, 6},
      {&aac::kSpec, 176400, 2, 96000, 2},
      {&opus::kSpec, 44100, 6, 48000, 2},
      {&opus::kSpec, 11025, 1, 12000, 1},
      {&opus::kSpec, 96000, 2, 48000, 2},
  };
  for (const auto& c : cases) {
    auto out = open_output(dir.path() / (std::string("x.") + (c.spec == &aac::kSpec ? "m4a" : "ogg")));
    auto e = BufferedAudioEncoder::init(*c.spec, info(c.in_rate, c.channels), *out);
    ASSERT_OK(e);
    EXPECT_EQ(e->codec().sample_rate, c.want_rate) << c.spec->label << " " << c.in_rate;
    EXPECT_EQ(e->codec().ch_layout.nb_channels, c.want_channels);
    EXPECT_EQ(out->streams[0]->time_base.den, c.want_rate);
  }
  EXPECT_EQ(AudioEncoderInitError(AudioEncoderInitError::Kind::CodecNotFound, "Opus").display(),
            "Opus codec not found");
  EXPECT_EQ(AudioEncoderInitError(AudioEncoderInitError::Kind::SampleRateNotSupported, "AAC", {}, 7).display(),
            "Sample rate not supported: 7");
}

TEST(AudioEncoders, OpusOggRoundTrip) {
  TempDir dir;
  auto path = dir.path() / "a.ogg";
  auto out = open_output(path);
  const auto in = info(44100, 2);
  auto enc = opus::OpusEncoder::init(in, *out);
  ASSERT_OK(enc);
  ASSERT_GE(avformat_write_header(out.get(), nullptr), 0);
  media_core::MuxerSink sink(*out);
  for (int i = 0; i < 50; ++i)  // 50 x 882 samples = 1 s
    ASSERT_TRUE(
        enc->send_frame(tone(in, 882, 0), Duration::from_millis(static_cast<std::uint64_t>(3000 + i * 20)), sink));
  EXPECT_EQ(enc->base().first_pts(), 132300);
  ASSERT_TRUE(enc->flush(sink));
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
  ASSERT_OK(file);
  EXPECT_EQ(file->path(), dir.path() / "new" / "audio.m4a");
  for (int i = 0; i < 150; ++i)  // 3.2 s in 1024-sample frames
    ASSERT_TRUE(file->queue_frame(tone(in, 1024, 0),
                                  Duration::from_nanos(static_cast<uint64_t>(i) * 1024 * 1'000'000'000ULL / 48000)));
  ASSERT_TRUE(file->finish());
  ASSERT_TRUE(file->finish());
  auto s = read_back(dir.path() / "new" / "audio.m4a");
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].codec, "aac");
  EXPECT_EQ(s[0].sample_rate, 48000);
  EXPECT_NEAR(static_cast<double>(s[0].decoded_samples), 150 * 1024, 3);
  for (size_t i = 1; i < s[0].frame_pts.size(); ++i) ASSERT_GT(s[0].frame_pts[i], s[0].frame_pts[i - 1]);
}

// Where a file's audio starts (its first decoded sample), where the tone in
// it starts (the first sample above 0.1), in seconds on the file's timeline,
// and how many samples it has from 0 on.
struct Timeline {
  double first = 0;
  double onset = -1;
  std::int64_t samples = 0;
};
Timeline decode_timeline(const std::filesystem::path& path) {
  Timeline t;
  const auto streams = read_back(path);
  if (streams.empty() || streams[0].frame_pts.empty()) return t;
  const auto& s = streams[0];
  t.first = static_cast<double>(s.frame_pts[0]) * av_q2d(s.time_base);
  for (std::size_t i = 0; i < s.first_channel.size(); ++i) {
    const double at = t.first + static_cast<double>(i) / s.sample_rate;
    if (at >= -0.5 / s.sample_rate) ++t.samples;
    if (t.onset < 0 && std::abs(s.first_channel[i]) > 0.1F) t.onset = at;
  }
  return t;
}

// Half a second of silence, then a tone: the fragmented file written while
// recording puts the tone where a plain M4A of the same samples does, at
// 500 ms, though the encoder's first output is its priming (1,024 samples
// that a plain M4A's edit list skips).
TEST(FragmentedAudioFile, StartsOnTimeLikeAPlainM4a) {
  TempDir dir;
  const auto in = info(48000, 2);
  auto frame_at = [&](int k) {
    FramePtr f = sine(in, 1024, int64_t{k} * 1024);
    auto* d = reinterpret_cast<float*>(f->data[0]);
    for (int i = 0; i < 1024 * 2; ++i)
      if (k * 1024 + i / 2 < 24000) d[i] = 0.0F;
    return f;
  };
  constexpr int kFrames = 94;  // ~2 s
  auto file = mux::fragmented_audio::FragmentedAudioFile::init(dir.path() / "rec.m4a", in);
  ASSERT_OK(file);
  for (int k = 0; k < kFrames; ++k) ASSERT_TRUE(file->queue_frame(frame_at(k), kNoTimestamp));
  ASSERT_TRUE(file->finish());

  auto out = open_output(dir.path() / "plain.m4a");
  auto enc = aac::AACEncoder::init(in, *out);
  ASSERT_TRUE(enc);
  ASSERT_GE(avformat_write_header(out.get(), nullptr), 0);
  media_core::MuxerSink sink(*out);
  for (int k = 0; k < kFrames; ++k) ASSERT_TRUE(enc->send_frame(frame_at(k), kNoTimestamp, sink));
  ASSERT_TRUE(enc->flush(sink));
  ASSERT_EQ(av_write_trailer(out.get()), 0);
  out.reset();

  const Timeline fragmented = decode_timeline(dir.path() / "rec.m4a");
  const Timeline plain = decode_timeline(dir.path() / "plain.m4a");
  // Decoding starts at 0 in both, so a reader that counts samples instead of
  // reading timestamps finds the tone at the same place.
  EXPECT_EQ(fragmented.first, 0.0);
  EXPECT_EQ(plain.first, 0.0);
  EXPECT_NEAR(plain.onset, 0.5, 0.001);
  EXPECT_NEAR(fragmented.onset, plain.onset, 3.0 / 48000)
      << "fragmented " << fragmented.onset << " s, plain " << plain.onset << " s";
  EXPECT_NEAR(static_cast<double>(fragmented.samples), kFrames * 1024.0, 3.0);
  EXPECT_NEAR(static_cast<double>(plain.samples), kFrames * 1024.0, 3.0);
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
  {
    auto empty = mux::fragmented_audio::FragmentedAudioFile::init(dir.path() / "empty.m4a", in);
    ASSERT_TRUE(empty);
  }
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "empty.m4a"));
}

}  // namespace
}  // namespace rix::enc_ffmpeg::audio
