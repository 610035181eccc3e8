// The asset-writer MP4 muxers: generated screen frames and audio through the
// encoder threads into one MP4 that ffmpeg decodes with both tracks; pauses
// queue one pause and one resume item; a full disk is recorded once and
// returned by every later send and by finish; finish twice; a camera muxer
// whose encoder never saw a frame.

#include "rix/recording/output_pipeline/macos/mp4_muxer.h"

#include <fstream>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "../oop_muxer/oop_fixture.h"
#include "../support/log_capture.h"
#include "rix/recording/output_pipeline/core/pipeline_build.h"
#include "rix/test_support/result.h"
#include "rix/test_support/temp_folder.h"

namespace rix::recording::output_pipeline::macos {
namespace {

namespace fs = std::filesystem;
using rix::recording::testing::LogGuard;
using timestamp::Duration;
using TempDir = rix::testing::TempFolder;

static_assert(VideoMuxer<AVFoundationMp4Muxer> && AudioMuxer<AVFoundationMp4Muxer>);
static_assert(VideoMuxer<AVFoundationCameraMuxer> && AudioMuxer<AVFoundationCameraMuxer>);

constexpr int kW = 320, kH = 240;

media_info::VideoInfo video() { return {AV_PIX_FMT_NV12, kW, kH, {1, 30}, {30, 1}}; }

media_info::AudioInfo audio() {
  media_info::AudioInfo a;
  a.sample_format = {media_info::SampleKind::F32, media_info::SampleLayout::Planar};
  a.sample_rate = 48000;
  a.channels = 2;
  a.time_base = {1, 48000};
  return a;
}

media_frame::Frame image(int index) {
  auto f = media_frame::Frame::allocate(AV_PIX_FMT_NV12, kW, kH);
  EXPECT_TRUE(f);
  for (int y = 0; y < kH; ++y)
    std::memset(f->av()->data[0] + y * f->av()->linesize[0], (index * 7 + y) & 0xff, static_cast<size_t>(kW));
  for (int y = 0; y < kH / 2; ++y)
    std::memset(f->av()->data[1] + y * f->av()->linesize[1], 128, static_cast<size_t>(kW));
  return std::move(*f);
}

media_info::FramePtr pcm(int samples) {
  media_info::FramePtr f(av_frame_alloc());
  f->format = AV_SAMPLE_FMT_FLTP;
  f->sample_rate = 48000;
  av_channel_layout_default(&f->ch_layout, 2);
  f->nb_samples = samples;
  av_frame_get_buffer(f.get(), 0);
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < samples; ++i)
      reinterpret_cast<float*>(f->extended_data[c])[i] = 0.1F * static_cast<float>((i % 50) - 25) / 25.0F;
  return f;
}

Duration at_frame(int i) { return Duration::from_nanos(static_cast<std::uint64_t>(i) * 1'000'000'000 / 30); }

int stream_count(const fs::path& file) {
  const auto r = oop_muxer::testing::run_command("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" +
                                                 file.string() + "'");
  return static_cast<int>(std::count(r.output.begin(), r.output.end(), '\n'));
}

TEST(Mp4Muxer, ScreenWithAudioWritesAFileThatPlays) {
  TempDir dir;
  const fs::path out = dir / "display.mp4";
  ASSERT_OK_AND_ASSIGN(auto muxer, AVFoundationMp4Muxer::create({}, out, video(), audio(), make_pause_flag()));
  auto [tx, rx] = health_channel();
  muxer.set_health_sender(tx);
  constexpr int kFrames = 60;
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_OK(muxer.send_video_frame(image(i), at_frame(i)));
    ASSERT_OK(muxer.send_audio_frame(pcm(1600), at_frame(i)));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  muxer.stop();
  muxer.stop();  // both tasks stop it
  ASSERT_OK_AND_ASSIGN(auto inner, muxer.finish(at_frame(kFrames)));
  EXPECT_OK(inner);
  EXPECT_EQ(muxer.video_frames(), static_cast<std::uint64_t>(kFrames) - muxer.frame_drops().total_drops());
  EXPECT_GT(muxer.audio_frames(), 0u);
  const auto played = oop_muxer::testing::play(out);
  EXPECT_TRUE(played.decodes_cleanly) << played.errors;
  EXPECT_GE(played.key_frames.size(), static_cast<std::size_t>(kFrames) - 2);
  EXPECT_EQ(stream_count(out), 2);
  EXPECT_TRUE(oop_muxer::testing::video_dts_strictly_increasing(out));
  // Later frames are dropped without error; a second finish does nothing.
  EXPECT_OK(muxer.send_video_frame(image(0), at_frame(kFrames + 1)));
  ASSERT_OK_AND_ASSIGN(auto again, muxer.finish(at_frame(kFrames + 2)));
  EXPECT_OK(again);
}

TEST(Mp4Muxer, APauseQueuesOnePauseAndOneResume) {
  TempDir dir;
  const fs::path out = dir / "display.mp4";
  auto pause = make_pause_flag();
  ASSERT_OK_AND_ASSIGN(auto muxer, AVFoundationMp4Muxer::create({}, out, video(), std::nullopt, pause));
  int i = 0;
  for (; i < 30; ++i) ASSERT_OK(muxer.send_video_frame(image(i), at_frame(i)));
  pause->store(true);
  for (; i < 60; ++i) ASSERT_OK(muxer.send_video_frame(image(i), at_frame(i)));  // neither sent nor counted
  pause->store(false);
  for (; i < 90; ++i) ASSERT_OK(muxer.send_video_frame(image(i), at_frame(i)));
  muxer.stop();
  ASSERT_OK_AND_ASSIGN(auto inner, muxer.finish(at_frame(90)));
  EXPECT_OK(inner);
  EXPECT_EQ(muxer.frame_drops().total_frames() + muxer.frame_drops().total_drops(), 60u);
  // Every frame taken outside the pause decodes, in rising order. (The
  // encoder starts the pause at the newest frame taken, so the frame before
  // the pause lasts one tick of the file and the CLI's frame-rate check
  // would count it as a collision.)
  const auto decoded = media_core::testing::read_back(out);
  ASSERT_EQ(decoded.size(), 1u);
  EXPECT_EQ(decoded[0].frame_pts.size(), muxer.video_frames());
  EXPECT_TRUE(std::is_sorted(decoded[0].frame_pts.begin(), decoded[0].frame_pts.end()));
  EXPECT_TRUE(oop_muxer::testing::video_dts_strictly_increasing(out));
  // The paused second is cut out of the file's timeline.
  const auto d = oop_muxer::testing::run_command("ffprobe -v error -show_entries format=duration -of csv=p=0 '" +
                                                 out.string() + "'");
  EXPECT_LT(std::stod(d.output), 2.5);
}

TEST(Mp4Muxer, ARecordingDoesNotStartWithoutRoom) {
  rix::testing::TmpfsMount disk(48 * 1024 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs privileges";
  auto refused =
      AVFoundationMp4Muxer::create({}, disk.path() / "display.mp4", video(), std::nullopt, make_pause_flag());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().display().starts_with("Insufficient disk space to start recording: "))
      << refused.error().display();
}

TEST(Mp4Muxer, AnExhaustedDiskIsFatalForEverySendAndForFinish) {
  rix::testing::TmpfsMount disk(520 * 1024 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs privileges";
  ASSERT_OK_AND_ASSIGN(auto muxer, AVFoundationMp4Muxer::create({}, disk.path() / "display.mp4", video(), std::nullopt,
                                                                make_pause_flag()));
  // Fill the volume up to 30 MiB before the first frame arrives.
  {
    const fs::path filler = disk.path() / "filler";
    const int fd = ::open(filler.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::posix_fallocate(fd, 0, static_cast<off_t>(490) * 1024 * 1024), 0);
    ::close(fd);
  }
  auto [tx, rx] = health_channel();
  muxer.set_health_sender(tx);
  std::optional<Error> refused;
  for (int i = 0; i < 200 && !refused; ++i) {
    if (auto sent = muxer.send_video_frame(image(i), at_frame(i)); !sent) refused = sent.error();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->display().starts_with("Disk space exhausted (")) << refused->display();
  EXPECT_TRUE(refused->display().ends_with("MB left), stopping recording to preserve output")) << refused->display();
  EXPECT_EQ(muxer.send_video_frame(image(0), at_frame(300)).error().display(), refused->display());
  muxer.stop();
  auto finished = muxer.finish(at_frame(300));
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().display(), "MP4 encoder video thread returned error: " + refused->display());
  bool exhausted_event = false;
  while (auto e = rx.try_recv()) exhausted_event = exhausted_event || e->name() == "disk_space_exhausted";
  EXPECT_TRUE(exhausted_event);
  // A second finish reports the recorded failure again.
  auto again = muxer.finish(at_frame(301));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), refused->display());
}

TEST(Mp4Muxer, SetUpNeedsTheVideo) {
  TempDir dir;
  EXPECT_THAT(AVFoundationMp4Muxer::create({}, dir / "a.mp4", std::nullopt, std::nullopt, make_pause_flag()),
              IsErrorWithText("Invariant: No video source provided"));
}

// Each set-up announces its running encoder once, after every thread
// reported ready; a set-up that fails announces nothing.
TEST(Mp4Muxer, SetUpAnnouncesTheStartedEncoder) {
  TempDir dir;
  LogGuard logs;
  const fs::path screen_path = dir / "screen.mp4";
  ASSERT_OK_AND_ASSIGN(auto screen, AVFoundationMp4Muxer::create({}, screen_path, video(), audio(), make_pause_flag()));
  ASSERT_OK_AND_ASSIGN(
      auto camera, AVFoundationCameraMuxer::create({}, dir / "camera.mp4", video(), std::nullopt, make_pause_flag()));
  EXPECT_EQ(logs->count(rix::log::Level::Info, "Started non-blocking MP4 encoder"), 1u);
  EXPECT_EQ(logs->count(rix::log::Level::Info, "Started non-blocking camera MP4 encoder"), 1u);
  for (const auto& e : logs->events()) {
    if (e.message != "Started non-blocking MP4 encoder") continue;
    EXPECT_EQ(e.target, kLogTarget);
    ASSERT_EQ(e.fields.size(), 1u);
    EXPECT_EQ(e.fields[0].key, "path");
  }
  std::ofstream(dir / "file") << "x";
  EXPECT_FALSE(AVFoundationMp4Muxer::create({}, dir / "file" / "s.mp4", video(), std::nullopt, make_pause_flag()));
  EXPECT_EQ(logs->count(rix::log::Level::Info, "Started non-blocking MP4 encoder"), 1u);
}

TEST(Mp4Muxer, ACameraFileWithoutFramesFailsToFinish) {
  TempDir dir;
  ASSERT_OK_AND_ASSIGN(auto muxer,
                       AVFoundationCameraMuxer::create({}, dir / "camera.mp4", video(), audio(), make_pause_flag()));
  muxer.stop();
  auto finished = muxer.finish(Duration::from_secs(1));
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().display(), "Failed to finish camera MP4 encoder: NotWriting");
}

TEST(Mp4Muxer, BitrateProfiles) {
  using BP = enc_avfoundation::mp4::BitrateProfile;
  struct Case {
    Mp4MuxerConfig config;
    bool screen;
    BP profile;
    bool instant;
  };
  for (const Case& c : {Case{{std::nullopt, true, true, true}, true, BP::Balanced, true},
                        Case{{std::nullopt, false, true, true}, true, BP::Ultra, false},
                        Case{{std::nullopt, false, true, true}, false, BP::Compatibility, false},
                        Case{{std::nullopt, false, false, true}, true, BP::Compatibility, false},
                        Case{{std::nullopt, false, false, false}, false, BP::Balanced, false}}) {
    const auto [profile, instant] = bitrate_profile(c.config, c.screen);
    EXPECT_EQ(profile, c.profile);
    EXPECT_EQ(instant, c.instant);
  }
}

}  // namespace
}  // namespace rix::recording::output_pipeline::macos
