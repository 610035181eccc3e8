#include <gtest/gtest.h>

#include "fmp4_fixture.h"
#include "media_fixture.h"
#include "rix/enc_ffmpeg/mux/dash_audio.h"
#include "rix/enc_ffmpeg/mux/segmented_stream.h"
#include "rix/fragment_manifest/tracker.h"
#include "rix/fragment_manifest/writers.h"
#include "rix/log/capture.h"
#include "rix/test_support/result.h"

namespace rix::enc_ffmpeg::testing {
namespace {

using namespace media_core::testing;

namespace fm = fragment_manifest;
using mux::dash_audio::DashAudioSegmentEncoder;
using mux::segmented_stream::SegmentedVideoEncoder;
using mux::segmented_stream::SegmentedVideoEncoderConfig;
using timestamp::Duration;

const media_info::VideoInfo kVideo{AV_PIX_FMT_YUV420P, 320, 240, {1, 30}, {30, 1}};

SegmentedVideoEncoderConfig config() {
  SegmentedVideoEncoderConfig c;
  c.segment_duration = Duration::from_secs(1);
  c.preset = video::h264::H264Preset::Ultrafast;
  return c;
}

std::vector<fm::SegmentCompletedEvent> drain(rt::Receiver<fm::SegmentCompletedEvent>& rx) {
  std::vector<fm::SegmentCompletedEvent> out;
  while (auto e = rx.try_recv()) out.push_back(*e);
  return out;
}

fm::SegmentManifest manifest(const std::filesystem::path& dir) {
  return *fm::read_manifest(read_text(dir / "manifest.json"));
}

// init.mp4 followed by the listed segments, as one file to decode.
std::filesystem::path joined(const std::filesystem::path& dir, const fm::SegmentManifest& m) {
  std::string bytes = read_text(dir / "init.mp4");
  for (const auto& s : m.segments) bytes += read_text(dir / s.path);
  const auto out = dir / "joined.mp4";
  write_file(out, Bytes(bytes.begin(), bytes.end()));
  return out;
}

void queue_video(SegmentedVideoEncoder& enc, int first, int count) {
  for (int i = first; i < first + count; ++i)
    ASSERT_TRUE(enc.queue_frame(make_video_frame(AV_PIX_FMT_YUV420P, 320, 240, i),
                                Duration::from_nanos(static_cast<std::uint64_t>(i) * std::uint64_t{33'333'333})));
}

TEST(SegmentedVideoEncoder, RecordsPublishesAndFinishesAFolderThatDecodes) {
  TempDir dir;
  const auto out = dir.path() / "display";
  auto publisher = fm::video_writer_publisher(out, kVideo);
  auto enc = SegmentedVideoEncoder::init(out, kVideo, config(), publisher);
  ASSERT_OK(enc);
  auto start = manifest(out);
  ASSERT_EQ(start.segments.size(), 1U);
  EXPECT_EQ(start.segments[0], (fm::ManifestSegment{"segment_001.m4s", 1, 0.0, false, std::nullopt}));
  EXPECT_EQ(start.codec_info, (fm::CodecInfo{320, 240, 30, 1, 1, 30, "YUV420P"}));

  auto [tx, rx] = rt::unbounded_channel<fm::SegmentCompletedEvent>();
  publisher->set_segment_callback(std::move(tx));
  queue_video(*enc, 0, 9);
  EXPECT_EQ(publisher->frames_since_check(), 9U);
  queue_video(*enc, 9, 141);
  const auto during = drain(rx);
  ASSERT_FALSE(during.empty());
  EXPECT_TRUE(during[0].is_init);
  EXPECT_GE(publisher->completed().size(), 1U);  // published while recording
  ASSERT_TRUE(enc->finish());

  const auto m = manifest(out);
  EXPECT_TRUE(m.is_complete);
  ASSERT_GE(m.segments.size(), 2U);
  double total = 0;
  for (std::size_t i = 0; i < m.segments.size(); ++i) {
    EXPECT_EQ(m.segments[i].index, i + 1);
    EXPECT_TRUE(fm::validate_segment_media(out / m.segments[i].path));
    total += m.segments[i].duration;
  }
  EXPECT_NEAR(*m.total_duration, 5.0, 0.1);
  EXPECT_NEAR(total, *m.total_duration, 1e-9);
  EXPECT_EQ(during.size() + drain(rx).size(), m.segments.size() + 1);
  EXPECT_TRUE(std::filesystem::exists(out / "master.m3u8"));
  EXPECT_TRUE(std::filesystem::exists(out / "media_0.m3u8"));

  const auto streams = read_back(joined(out, m));
  ASSERT_EQ(streams.size(), 1U);
  EXPECT_EQ(streams[0].codec, "h264");
  EXPECT_EQ(streams[0].width, 320);
  ASSERT_EQ(streams[0].frame_pts.size(), 150U);
  EXPECT_TRUE(std::is_sorted(streams[0].frame_pts.begin(), streams[0].frame_pts.end()));
}

TEST(SegmentedVideoEncoder, RecordingKilledMidwayLeavesSegmentsThatValidate) {
  TempDir dir;
  {
    auto enc =
        SegmentedVideoEncoder::init(dir.path(), kVideo, config(), fm::video_writer_publisher(dir.path(), kVideo));
    ASSERT_TRUE(enc);
    queue_video(*enc, 0, 140);
    // dropped without finish: no trailer, no final manifest
  }
  auto before = manifest(dir.path());
  EXPECT_FALSE(before.is_complete);
  ASSERT_GE(before.segments.size(), 2U);
  for (std::size_t i = 0; i + 1 < before.segments.size(); ++i)
    EXPECT_TRUE(fm::validate_segment_media(dir.path() / before.segments[i].path));

  // The last finished segment is cut short, as by a crash during a copy.
  const auto last = dir.path() / before.segments[before.segments.size() - 2].path;
  std::filesystem::resize_file(last, std::filesystem::file_size(last) - 100);
  log::ScopedCapture cap;
  fm::FragmentManifestTracker recovery(dir.path(), *before.codec_info, std::nullopt);
  recovery.finalize();
  const auto after = manifest(dir.path());
  EXPECT_TRUE(after.is_complete);
  EXPECT_EQ(after.segments.size(), before.segments.size() - 2);
  EXPECT_TRUE(cap->find("Cannot finalize invalid segment media"));
  const auto streams = read_back(joined(dir.path(), after));
  ASSERT_EQ(streams.size(), 1U);
  EXPECT_FALSE(streams[0].frame_pts.empty());
}

TEST(SegmentedVideoEncoder, ZeroOutputWidthFailsBeforeAnEncoderIsBuilt) {
  TempDir dir;
  auto c = config();
  c.output_size = {{0, 720}};
  auto enc = SegmentedVideoEncoder::init(dir.path(), kVideo, c, fm::video_writer_publisher(dir.path(), kVideo));
  ASSERT_FALSE(enc);
  EXPECT_EQ(enc.error().kind(), mux::segmented::InitError::Kind::Encoder);
  EXPECT_EQ(enc.error().display(), "Encoder: Invalid output dimensions 0x720; expected non-zero even width and height");
}

TEST(SegmentedVideoEncoder, PreferredHardwareInputFallsBackToCpuFrames) {
  TempDir dir;
  log::ScopedCapture cap;
  auto c = config();
  c.prefer_hw_input = true;
  auto enc = SegmentedVideoEncoder::init(dir.path(), kVideo, c, fm::video_writer_publisher(dir.path(), kVideo));
  ASSERT_OK(enc);
  EXPECT_TRUE(cap->find("VideoToolbox zero-copy input unavailable, using software frame path"));
  queue_video(*enc, 0, 10);
  EXPECT_TRUE(enc->finish());
}

media_info::AudioInfo stereo48k() {
  media_info::AudioInfo a;
  a.sample_format = {media_info::SampleKind::F32, media_info::SampleLayout::Packed};
  a.sample_rate = 48000;
  a.channels = 2;
  a.time_base = {1, 48000};
  return a;
}

TEST(DashAudioSegmentEncoder, WritesTheAudioFormWithoutPrimingInSegmentOne) {
  TempDir dir;
  const auto info = stereo48k();
  auto publisher = fm::audio_writer_publisher(dir.path());
  auto enc = DashAudioSegmentEncoder::init(dir.path(), info, Duration::from_secs(1), publisher);
  ASSERT_OK(enc);
  EXPECT_EQ(enc->priming(), Duration::from_nanos(21'333'333));
  auto [tx, rx] = rt::unbounded_channel<fm::SegmentCompletedEvent>();
  publisher->set_segment_callback(std::move(tx));
  constexpr int kFrames = 150;  // 3.2 s of 1024-sample frames
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_TRUE(enc->queue_frame(
        make_audio_frame(info, 1024, i * 1024),
        Duration::from_nanos(static_cast<std::uint64_t>(i) * std::uint64_t{1024'000'000'000} / 48000)));
  }
  ASSERT_TRUE(enc->finish());

  const auto m = manifest(dir.path());
  EXPECT_EQ(m.version, 2U);
  EXPECT_EQ(m.type, "m4s_audio_segments");
  EXPECT_FALSE(m.codec_info);
  EXPECT_EQ(read_text(dir.path() / "manifest.json").find("codec_info"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "master.m3u8"));
  ASSERT_GE(m.segments.size(), 2U);
  const auto measured = fm::validate_segment_media(dir.path() / "segment_001.m4s");
  ASSERT_TRUE(measured);
  EXPECT_DOUBLE_EQ(m.segments[0].duration, measured->duration.as_secs_f64() - 0.021333333);
  const auto events = drain(rx);
  ASSERT_EQ(events.size(), m.segments.size() + 1);
  for (const auto& e : events) EXPECT_TRUE(e.is_audio);

  const auto streams = read_back(joined(dir.path(), m));
  ASSERT_EQ(streams.size(), 1U);
  EXPECT_EQ(streams[0].codec, "aac");
  EXPECT_NEAR(static_cast<double>(streams[0].decoded_samples), kFrames * 1024.0, 2048.0);
}

TEST(DashAudioSegmentEncoder, PrimingIsTakenFromSegmentOneOnly) {
  EXPECT_EQ(mux::dash_audio::priming_duration(1024, 48000), Duration::from_nanos(21'333'333));
  EXPECT_EQ(mux::dash_audio::priming_duration(0, 48000), Duration::zero());
  EXPECT_EQ(mux::dash_audio::priming_duration(1024, 0), Duration::zero());

  // A publisher trims exactly: 2 s + 1024 samples at 48 kHz gives 2 s.
  static constexpr fm::WriterProfile kProfile{"test", fm::kAudioManifest, true, "{}{}", "{}", "{}{}{}", "{}{}"};
  TempDir dir;
  write_file(dir.path() / "segment_001.m4s", [] {
    const Bytes moof = box("moof", Bytes(8, 0)), mdat = box("mdat", Bytes(4, 1));
    return cat({sidx(0, 48000, {{static_cast<std::uint32_t>(moof.size() + mdat.size()), 96000 + 1024}}), moof, mdat});
  }());
  write_file(dir.path() / "segment_002.m4s", media_segment(90000));
  fm::SegmentPublisher p(dir.path(), kProfile, std::nullopt);
  p.set_first_segment_trim(mux::dash_audio::priming_duration(1024, 48000));
  p.flush_pending_segments();
  ASSERT_EQ(p.completed().size(), 2U);
  EXPECT_EQ(p.completed()[0].duration, Duration::from_secs(2));
  EXPECT_EQ(p.completed()[1].duration, Duration::from_secs(1));

  fm::SegmentPublisher short_first(dir.path(), kProfile, std::nullopt);
  short_first.set_first_segment_trim(Duration::from_secs(5));
  short_first.flush_pending_segments();
  EXPECT_EQ(short_first.completed()[0].duration, Duration::zero());
}

}  // namespace
}  // namespace rix::enc_ffmpeg::testing
