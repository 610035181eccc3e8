#include <gtest/gtest.h>

#include "fmp4_fixture.h"
#include "media_fixture.h"
#include "rix/enc_ffmpeg/audio/aac.h"
#include "rix/media_core/file_sync.h"
#include "rix/enc_ffmpeg/mux/dash.h"
#include "rix/enc_ffmpeg/mux/fragmented_mp4.h"
#include "rix/enc_ffmpeg/mux/mp4.h"
#include "rix/log/capture.h"

namespace rix::enc_ffmpeg::testing {
namespace {

using namespace media_core::testing;

using mux::fragmented_mp4::tail_is_complete;

TEST(TailIsComplete, BoxStructures) {
  const Bytes ftyp = box("ftyp", Bytes(8, 0)), moov = box("moov", Bytes(16, 0)), moof = box("moof", Bytes(16, 0));
  const Bytes mdat = box("mdat", Bytes(32, 1));
  const Bytes whole = cat({ftyp, moov, moof, mdat});
  const struct {
    const char* name;
    Bytes bytes;
    bool complete;
  } cases[] = {
      {"ftyp moov moof mdat", whole, true},
      {"64-bit mdat size", cat({ftyp, moov, moof, box("mdat", Bytes(32, 1), true)}), true},
      {"one extra byte", cat({whole, Bytes(1, 0)}), false},
      {"seven extra bytes", cat({whole, Bytes(7, 0)}), false},
      {"mdat cut short", Bytes(whole.begin(), whole.end() - 3), false},
      {"mdat after moov", cat({ftyp, moov, mdat}), false},
      {"ends with moof", cat({ftyp, moov, mdat, moof}), false},
      {"box of size 0", cat({ftyp, Bytes{0, 0, 0, 0, 'f', 'r', 'e', 'e'}, moof, mdat}), false},
      {"single box", mdat, false},
      {"empty", {}, false},
      {"seven bytes", Bytes(7, 0), false},
      {"64-bit size without room", cat({ftyp, Bytes{0, 0, 0, 1, 'm', 'd', 'a', 't'}}), false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    write_file(dir.path() / "f.mp4", c.bytes);
    auto r = tail_is_complete(dir.path() / "f.mp4");
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(*r, c.complete) << c.name;
  }
  auto missing = tail_is_complete(dir.path() / "nothing.mp4");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, IoKind::NotFound);
}

TEST(DashManifest, FinalOnlyWhenStaticAndClosed) {
  TempDir dir;
  const auto mpd = dir.path() / "dash_manifest.mpd";
  const struct {
    std::string text;
    bool final;
  } cases[] = {
      {"<MPD type=\"static\">\n</MPD>", true},
      {"<MPD type=\"static\">\n</MPD>\n\n  \t\n", true},
      {"<MPD type=\"static\">\n</MPD>\xE3\x80\x80\n", true},  // ideographic space is white space
      {"<MPD type=\"dynamic\">\n</MPD>\n", false},
      {"<MPD type=\"static\">\n", false},
  };
  for (const auto& c : cases) {
    write_file(mpd, Bytes(c.text.begin(), c.text.end()));
    auto r = mux::ensure_dash_manifest_finalized(dir.path());
    EXPECT_EQ(r.has_value(), c.final) << c.text;
    if (!r) {
      EXPECT_EQ(r.error().kind, IoKind::InvalidData);
      EXPECT_EQ(r.error().message, "DASH manifest was not finalized");
    }
  }
  std::filesystem::remove(mpd);
  auto missing = mux::ensure_dash_manifest_finalized(dir.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, IoKind::NotFound);
}

TEST(DashOutput, OpensTheDashMuxerAndRefusesNul) {
  auto out = mux::open_dash_output("/tmp/x/dash_manifest.mpd");
  ASSERT_TRUE(out);
  EXPECT_STREQ((*out)->oformat->name, "dash");
  auto nul = mux::open_dash_output(std::filesystem::path(std::string("/tmp/a\0b.mpd", 12)));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().code, AVERROR_INVALIDDATA);
}

TEST(FileSync, SyncsAFileAndReportsAMissingOne) {
  TempDir dir;
  write_file(dir.path() / "a.m4s", Bytes(10, 1));
  EXPECT_TRUE(media_core::file_sync::sync_media_file(dir.path() / "a.m4s"));
  auto r = media_core::file_sync::sync_media_file(dir.path() / "b.m4s");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoKind::NotFound);
}

// A 320x240 MP4 with H.264 video and AAC audio, frames already queued.
std::optional<mux::mp4::MP4File> make_mp4(const std::filesystem::path& path) {
  using namespace video::h264;
  auto out = open_output(path, "mp4");
  const media_info::VideoInfo vi{AV_PIX_FMT_YUV420P, 320, 240, {1, 30}, {30, 1}};
  H264EncoderBuilder b;
  b.with_input(vi).with_bpp(0.1F).with_preset(H264Preset::Ultrafast).with_encoders({"libx264"});
  auto video = b.build(*out);
  media_info::AudioInfo ai;
  ai.sample_format = {media_info::SampleKind::F32, media_info::SampleLayout::Packed};
  ai.sample_rate = 48000;
  ai.channels = 2;
  ai.time_base = {1, 48000};
  auto aac = audio::aac::AACEncoder::init(ai, *out);
  if (!video || !aac || avformat_write_header(out.get(), nullptr) < 0) return std::nullopt;
  std::optional<mux::mp4::MP4File> file;
  file.emplace(std::move(*video), std::move(out), std::make_unique<audio::aac::AACEncoder>(std::move(*aac)));
  for (int i = 0; i < 15; ++i) {
    EXPECT_TRUE(
        file->queue_video_frame(make_video_frame(AV_PIX_FMT_YUV420P, 320, 240, i),
                                Duration::from_nanos(static_cast<std::uint64_t>(i) * std::uint64_t{33'333'333})));
    EXPECT_TRUE(file->queue_audio_frame(make_audio_frame(ai, 1600, i * 1600)));
  }
  return file;
}

TEST(MP4File, FinishDrainsBothEncodersWritesTheTrailerOnce) {
  TempDir dir;
  log::ScopedCapture cap;
  auto file = make_mp4(dir.path() / "out.mp4");
  ASSERT_TRUE(file);
  auto outcome = file->finish();
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->video);
  EXPECT_TRUE(outcome->audio);
  EXPECT_TRUE(cap->find("MP4Encoder: Writing trailer"));
  const auto size = std::filesystem::file_size(dir.path() / "out.mp4");
  auto again = file->finish();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "Already finished");
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "out.mp4"), size);

  const auto streams = read_back(dir.path() / "out.mp4");
  ASSERT_EQ(streams.size(), 2U);
  EXPECT_EQ(streams[0].codec, "h264");
  EXPECT_EQ(streams[0].frame_pts.size(), 15U);
  EXPECT_EQ(streams[1].codec, "aac");
  EXPECT_GE(streams[1].decoded_samples, 15 * 1600);
}

TEST(MP4File, DroppingAnUnfinishedFileFinishesIt) {
  TempDir dir;
  {
    auto file = make_mp4(dir.path() / "out.mp4");
    ASSERT_TRUE(file);
  }
  const auto streams = read_back(dir.path() / "out.mp4");
  ASSERT_EQ(streams.size(), 2U);
  EXPECT_EQ(streams[0].frame_pts.size(), 15U);
}

}  // namespace
}  // namespace rix::enc_ffmpeg::testing
