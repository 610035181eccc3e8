#include <gtest/gtest.h>

#include "remux_fixture.h"
#include "rix/enc_ffmpeg/remux.h"
#include "rix/media_core/input.h"
#include "rix/media_core/probe.h"
#include "rix/test_support/result.h"

namespace fs = std::filesystem;
using namespace rix::enc_ffmpeg;
using namespace rix::enc_ffmpeg::remux;
using rix::media_core::testing::TempDir;
namespace t = rix::media_core::testing;

namespace {

// Shared media, made once for the whole program.
struct Media {
  TempDir dir;
  fs::path av = dir.path() / "av.mp4";      // 2 s video + audio
  fs::path video1 = dir.path() / "v1.mp4";  // 1 s video only
  fs::path video2 = dir.path() / "v2.mp4";
  fs::path audio1 = dir.path() / "a1.m4a";  // 1 s audio only
  fs::path audio2 = dir.path() / "a2.m4a";
  fs::path seg_dir = dir.path() / "segments";
  std::vector<fs::path> segments;
  Media() {
    EXPECT_TRUE(t::make_video(av, 2, true));
    EXPECT_TRUE(t::make_video(video1, 1, false));
    EXPECT_TRUE(t::make_video(video2, 1, false));
    EXPECT_TRUE(t::make_audio(audio1, 1));
    EXPECT_TRUE(t::make_audio(audio2, 1));
    segments = t::make_segments(seg_dir, 2, false);
  }
};

const Media& media() {
  static const Media m;
  return m;
}

class Remux : public ::testing::Test {
 protected:
  TempDir out;
};

}  // namespace

TEST_F(Remux, RemuxFileCopiesVideoAndAudio) {
  const fs::path o = out.path() / "copy.mp4";
  ASSERT_TRUE(remux_file(media().av, o));
  const auto streams = t::read_back(o);
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0].codec, "h264");
  EXPECT_EQ(streams[0].frame_pts.size(), 60u);
  EXPECT_EQ(streams[1].codec, "aac");
  EXPECT_TRUE(std::is_sorted(streams[0].frame_pts.begin(), streams[0].frame_pts.end()));
}

TEST_F(Remux, MissingInputIsAnFfmpegError) {
  auto r = remux_file(out.path() / "none.mp4", out.path() / "o.mp4");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "FFmpeg error: No such file or directory");
}

// The written timestamps of one video stream, read back from the framecrc
// muxer's lines "stream, dts, pts, duration, size, crc".
TEST_F(Remux, PacketTimestampRepair) {
  const fs::path o = out.path() / "ts.crc";
  AVFormatContext* raw = nullptr;
  ASSERT_GE(avformat_alloc_output_context2(&raw, nullptr, "framecrc", o.c_str()), 0);
  OutputPtr output(raw);
  ASSERT_GE(avio_open(&output->pb, o.c_str(), AVIO_FLAG_WRITE), 0);
  AVStream* s = avformat_new_stream(output.get(), nullptr);
  s->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  s->codecpar->codec_id = AV_CODEC_ID_H264;
  s->codecpar->width = 16;
  s->codecpar->height = 16;
  s->time_base = {1, 90000};
  ASSERT_GE(avformat_write_header(output.get(), nullptr), 0);
  RemuxState state{{0, std::nullopt}, {AV_NOPTS_VALUE}, {0}};
  auto write = [&](std::int64_t dts, std::int64_t pts, int stream = 0) {
    AVPacket* p = av_packet_alloc();
    av_new_packet(p, 4);
    p->dts = dts;
    p->pts = pts;
    p->stream_index = stream;
    EXPECT_TRUE(write_remuxed_packet(state, *p, {1, 90000}, *output));
    av_packet_free(&p);
  };
  write(AV_NOPTS_VALUE, AV_NOPTS_VALUE);  // no dts: 0
  write(90, 90);
  write(90, 95);     // same dts: 91, pts + 1
  write(93, 93);     // shift 1 carried: 94
  write(50, 60, 1);  // a dropped stream
  state.last_dts[0] = 110;
  state.dts_offsets[0] = 10;
  write(105, 105);  // overlaps: 111, shift becomes 6
  write(200, 200);  // 206
  AVPacket* empty = av_packet_alloc();
  empty->dts = 300;
  auto r = write_remuxed_packet(state, *empty, {1, 90000}, *output);
  av_packet_free(&empty);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            fmt::format("FFmpeg error: {}", rix::media_info::ffmpeg_error_text(AVERROR_INVALIDDATA)));
  ASSERT_EQ(av_write_trailer(output.get()), 0);
  avio_closep(&output->pb);

  std::vector<std::pair<long, long>> written;
  std::istringstream lines(t::read_file(o));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    long stream, dts, pts;
    ASSERT_EQ(std::sscanf(line.c_str(), "%ld, %ld, %ld", &stream, &dts, &pts), 3) << line;
    written.emplace_back(dts, pts);
  }
  using P = std::pair<long, long>;
  EXPECT_EQ(written, (std::vector<P>{{0, 0}, {90, 90}, {91, 96}, {94, 94}, {111, 111}, {206, 206}}));
}

TEST_F(Remux, MergeTakesVideoOfOneFileAndAudioOfTheOther) {
  const fs::path o = out.path() / "merged.mp4";
  // The audio file given here also holds video: that stream is dropped.
  ASSERT_TRUE(merge_video_audio(media().video1, media().av, o));
  const auto streams = t::read_back(o);
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0].type, AVMEDIA_TYPE_VIDEO);
  EXPECT_EQ(streams[0].frame_pts.size(), 30u);
  EXPECT_EQ(streams[1].type, AVMEDIA_TYPE_AUDIO);
  EXPECT_GT(streams[1].decoded_samples, 90000);
}

TEST(ConcatList, Lines) {
  const fs::path list = "/rec/seg/out.concat.txt";
  EXPECT_EQ(*concat_list_line("/rec/seg/a.mp4", list), "file './a.mp4'\n");
  EXPECT_EQ(*concat_list_line("/rec/seg/./sub/name.mp4", list), "file './sub/name.mp4'\n");
  EXPECT_EQ(*concat_list_line("/other/b'c.mp4", list), "file '/other/b'\\''c.mp4'\n");
  EXPECT_EQ(*concat_list_line("/rec/segx/a.mp4", list), "file '/rec/segx/a.mp4'\n");
  const fs::path cwd = fs::current_path();
  EXPECT_EQ(*concat_list_line("rel.mp4", cwd / "l.concat.txt"), "file './rel.mp4'\n");
  auto nl = concat_list_line("/rec/seg/a\nb.mp4", list);
  ASSERT_FALSE(nl);
  EXPECT_EQ(nl.error().display(), "Fragment path cannot be written to an FFmpeg concat list: /rec/seg/a\nb.mp4");
  EXPECT_EQ(concat_list_line("", list).error().display(), "IO error: cannot make an empty path absolute");
  EXPECT_EQ(concat_list_line("/a.mp4", "/").error().display(), "IO error: Concat list has no parent directory");
  EXPECT_EQ(with_extension_replaced("/x/out", "concat.txt"), fs::path("/x/out.concat.txt"));
  EXPECT_EQ(with_extension_replaced("/x/audio.ogg", "concat.txt"), fs::path("/x/audio.concat.txt"));
}

TEST_F(Remux, VideoFragmentsJoinInOrder) {
  const fs::path o = out.path() / "joined.mp4";
  auto joined = concatenate_video_fragments({media().video1, media().video2}, o);
  ASSERT_OK(joined);
  EXPECT_EQ(t::video_frames(o), 60u);
  EXPECT_FALSE(fs::exists(out.path() / "joined.concat.txt"));
  // One fragment still runs through the demuxer.
  ASSERT_TRUE(concatenate_video_fragments({media().video1}, o));
  EXPECT_EQ(t::video_frames(o), 30u);
}

TEST_F(Remux, JoinFailuresBeforeAnyList) {
  const fs::path o = out.path() / "joined.mp4";
  EXPECT_EQ(concatenate_video_fragments({}, o).error().display(), "No input fragments provided");
  const fs::path missing = "nowhere/b.mp4";
  auto r = concatenate_video_fragments({media().video1, missing}, o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Fragment not found: nowhere/b.mp4");
  EXPECT_FALSE(fs::exists(out.path() / "joined.concat.txt"));
  r = concatenate_audio_to_ogg({media().video1}, out.path() / "audio.ogg");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "No audio stream found");
  EXPECT_FALSE(fs::exists(out.path() / "audio.concat.txt"));
}

TEST_F(Remux, AudioFragmentsBecomeOneOpusFile) {
  const fs::path o = out.path() / "audio.ogg";
  auto r = concatenate_audio_to_ogg({media().audio1, media().audio2}, o);
  ASSERT_OK(r);
  const auto streams = t::read_back(o);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].codec, "opus");
  const auto d = rix::media_core::get_media_duration(o);
  ASSERT_TRUE(d);
  EXPECT_NEAR(static_cast<double>(d->seconds) + d->nanoseconds / 1e9, 2.0, 0.1);
  EXPECT_FALSE(fs::exists(out.path() / "audio.concat.txt"));
}

// Fragments whose stream time base is not one tick per sample (MP3 has
// 1/14,112,000, MPEG-TS 1/90,000): the join still lasts as long as its parts.
TEST_F(Remux, AudioFragmentsOfAnyTimeBaseJoinToTheirLength) {
  struct Case {
    const char* extension;
    const char* codec;
  };
  for (const Case c : {Case{"mp3", "-c:a libmp3lame -ar 44100"}, Case{"ts", "-c:a aac -ar 44100"}}) {
    std::vector<fs::path> fragments;
    for (int i = 0; i < 2; ++i) {
      fragments.push_back(out.path() / fmt::format("part{}.{}", i, c.extension));
      ASSERT_TRUE(t::run_ffmpeg(fmt::format("-f lavfi -i sine=frequency={}:sample_rate=44100 -t 3 {} \"{}\"",
                                            440 + 220 * i, c.codec, fragments.back().string())));
    }
    const fs::path o = out.path() / fmt::format("{}.ogg", c.extension);
    auto r = concatenate_audio_to_ogg(fragments, o);
    ASSERT_OK(r);
    const auto d = rix::media_core::get_media_duration(o);
    ASSERT_TRUE(d);
    EXPECT_NEAR(static_cast<double>(d->seconds) + d->nanoseconds / 1e9, 6.0, 0.1) << c.extension;
    const auto streams = t::read_back(o);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_NEAR(static_cast<double>(streams[0].decoded_samples) / 48000.0, 6.0, 0.1) << c.extension;
  }
}

TEST_F(Remux, SegmentsJoinBehindTheirInit) {
  const auto& m = media();
  ASSERT_GE(m.segments.size(), 3u);
  const fs::path init = m.seg_dir / "init.mp4";
  const fs::path o = out.path() / "display.mp4";
  ASSERT_TRUE(concatenate_m4s_segments_with_init(init, m.segments, o));
  EXPECT_EQ(t::video_frames(o), 60u);
  EXPECT_FALSE(fs::exists(out.path() / "display.combined_fmp4.mp4"));

  EXPECT_EQ(concatenate_m4s_segments_with_init(init, {}, o).error().display(), "No input fragments provided");
  auto segs = m.segments;
  segs[2] = out.path() / "gone.m4s";
  auto r = concatenate_m4s_segments_with_init(init, segs, out.path() / "other.mp4");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), fmt::format("Fragment not found: {}", segs[2].string()));
  EXPECT_FALSE(fs::exists(out.path() / "other.combined_fmp4.mp4"));
}

TEST_F(Remux, ValidatedJoinReadsInPlaceOrThroughACopy) {
  const auto& m = media();
  const fs::path init = m.seg_dir / "init.mp4";
  const fs::path o = out.path() / "display.mp4";
  auto r = concatenate_m4s_segments_with_init_validated(init, m.segments, o);  // no output yet: in place
  ASSERT_OK(r);
  EXPECT_EQ(t::video_frames(o), 60u);
  for (int i = 0; i < 2; ++i) {  // the output exists now: validated through a private copy
    r = concatenate_m4s_segments_with_init_validated(init, m.segments, o);
    ASSERT_OK(r);
  }
  EXPECT_EQ(t::video_frames(o), 60u);
  for (const auto& e : fs::directory_iterator(out.path()))
    EXPECT_EQ(e.path().filename().string().find("validated-combined"), std::string::npos) << e.path();
}

TEST_F(Remux, ValidationRefusesAudioOnlyAndCorruptVideo) {
  const auto& m = media();
  auto in = rix::media_core::open_input(m.audio1);
  ASSERT_TRUE(in);
  auto o = open_output(out.path() / "x.mp4");
  ASSERT_TRUE(o);
  auto r = remux_validated(**in, **o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Video validation failed: No video stream found");

  // Damage the start of the first media segment's video data: the decoder
  // (errors explode) refuses it, which is an FFmpeg error, or the frames come
  // out flagged corrupt; either way the track does not pass.
  const fs::path bad_dir = out.path() / "bad";
  fs::create_directories(bad_dir);
  std::vector<fs::path> segs;
  for (const auto& s : m.segments) {
    segs.push_back(bad_dir / s.filename());
    fs::copy_file(s, segs.back());
  }
  std::string first = t::read_file(segs[0]);
  const auto mdat = first.find("mdat");
  ASSERT_NE(mdat, std::string::npos);
  for (std::size_t i = mdat + 12; i < std::min(first.size(), mdat + 400); ++i)
    first[i] = static_cast<char>(first[i] ^ 0x5A);
  t::write_file(segs[0], first);
  r = concatenate_m4s_segments_with_init_validated(m.seg_dir / "init.mp4", segs, out.path() / "bad.mp4");
  EXPECT_FALSE(r);
}
