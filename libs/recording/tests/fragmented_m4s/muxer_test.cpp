// The in-process fragmented muxers: generated frames through the real
// segmented H.264 encoder on its encoder thread into a folder that ffmpeg
// decodes; pauses, a muxer that cannot open its encoder, the channel size
// from the environment, the finish after the end and the drop statistics.

#include "rix/recording/output_pipeline/macos_fragmented_m4s/muxer.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "../oop_muxer/oop_fixture.h"
#include "../support/log_capture.h"
#include "rix/recording/output_pipeline/core/pipeline_build.h"
#include "rix/test_support/result.h"
#include "rix/test_support/temp_folder.h"

namespace rix::recording::output_pipeline::macos_fragmented_m4s {
namespace {

namespace fs = std::filesystem;
using rix::recording::testing::LogGuard;
using timestamp::Duration;
using TempDir = rix::testing::TempFolder;

static_assert(VideoMuxer<MacOSFragmentedM4SMuxer>);
static_assert(VideoMuxer<MacOSFragmentedM4SCameraMuxer>);

constexpr int kW = 320, kH = 240;

media_info::VideoInfo info() { return {AV_PIX_FMT_YUV420P, kW, kH, {1, 30}, {30, 1}}; }

M4SMuxerConfig config() {
  M4SMuxerConfig c;
  c.segment_duration = Duration::from_secs(1);
  c.preset = enc_ffmpeg::video::h264::H264Preset::Ultrafast;
  return c;
}

media_frame::Frame frame(int index) {
  auto f = media_frame::Frame::allocate(AV_PIX_FMT_YUV420P, kW, kH);
  EXPECT_TRUE(f);
  auto src = media_core::testing::make_video_frame(AV_PIX_FMT_YUV420P, kW, kH, index);
  av_frame_copy(f->av(), src.get());
  return std::move(*f);
}

Duration at(int index) { return Duration::from_nanos(static_cast<std::uint64_t>(index) * 1'000'000'000 / 30); }

TEST(FragmentedM4SMuxer, FramesBecomeSegmentsThatDecode) {
  TempDir dir;
  const fs::path out = dir / "content" / "segments" / "display";
  auto [seg_tx, seg_rx] = rt::unbounded_channel<fragment_manifest::SegmentCompletedEvent>();
  auto cfg = config();
  cfg.segment_tx = seg_tx;
  ASSERT_OK_AND_ASSIGN(auto muxer, MacOSFragmentedM4SMuxer::create(cfg, out, info(), make_pause_flag()));
  auto [health_tx, health_rx] = health_channel();
  muxer.set_health_sender(health_tx);
  constexpr int kFrames = 90;
  for (int i = 0; i < kFrames; ++i) ASSERT_OK(muxer.send_video_frame(frame(i), at(i)));
  EXPECT_TRUE(muxer.started());
  muxer.stop();
  muxer.stop();  // the video and the audio task both stop it
  ASSERT_OK_AND_ASSIGN(auto inner, muxer.finish(at(kFrames)));
  EXPECT_OK(inner);
  EXPECT_EQ(muxer.frame_stats().total_frames() + muxer.frame_stats().total_drops(),
            static_cast<std::uint64_t>(kFrames));

  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::exists(out / "manifest.json"));
  const auto played = oop_muxer::testing::play(oop_muxer::testing::joined(out));
  EXPECT_TRUE(played.decodes_cleanly) << played.errors;
  EXPECT_EQ(played.key_frames.size(), muxer.frame_stats().total_frames());
  EXPECT_TRUE(seg_rx.try_recv().has_value());  // segments were announced

  // After finish, frames are taken and released without error.
  EXPECT_OK(muxer.send_video_frame(frame(0), at(kFrames + 1)));
  ASSERT_OK_AND_ASSIGN(auto again, muxer.finish(at(kFrames + 2)));
  EXPECT_OK(again);
}

TEST(FragmentedM4SMuxer, PausedFramesAreNeitherSentNorDropped) {
  TempDir dir;
  auto pause = make_pause_flag();
  ASSERT_OK_AND_ASSIGN(auto muxer, MacOSFragmentedM4SCameraMuxer::create(config(), dir / "camera", info(), pause));
  pause->store(true);
  for (int i = 0; i < 5; ++i) ASSERT_OK(muxer.send_video_frame(frame(i), at(i)));
  EXPECT_FALSE(muxer.started());
  EXPECT_EQ(muxer.frame_stats().total_frames() + muxer.frame_stats().total_drops(), 0u);
  ASSERT_OK_AND_ASSIGN(auto inner, muxer.finish(at(5)));
  EXPECT_OK(inner);  // never started: nothing to finish
}

TEST(FragmentedM4SMuxer, AnEncoderThatCannotOpenIsRetriedOnTheNextFrame) {
  TempDir dir;
  media_info::VideoInfo bad = info();
  bad.width = 0;
  ASSERT_OK_AND_ASSIGN(auto muxer, MacOSFragmentedM4SMuxer::create(config(), dir / "display", bad, make_pause_flag()));
  EXPECT_FALSE(muxer.send_video_frame(frame(0), at(0)));
  EXPECT_FALSE(muxer.started());
  EXPECT_FALSE(muxer.send_video_frame(frame(1), at(1)));
  EXPECT_FALSE(muxer.started());
}

TEST(FragmentedM4SMuxer, SetUpNeedsTheVideoAndItsFolder) {
  TempDir dir;
  EXPECT_THAT(MacOSFragmentedM4SMuxer::create(config(), dir / "a", std::nullopt, make_pause_flag()),
              IsErrorWithText("invariant: video config expected"));
  EXPECT_THAT(MacOSFragmentedM4SCameraMuxer::create(config(), dir / "b", std::nullopt, make_pause_flag()),
              IsErrorWithText("invariant: video config expected for camera"));
  // A regular file in the way: the folder in quotes, the file-system error
  // as the cause.
  std::ofstream(dir / "file") << "x";
  const fs::path blocked = dir / "file" / "segments";
  auto screen = MacOSFragmentedM4SMuxer::create(config(), blocked, info(), make_pause_flag());
  ASSERT_FALSE(screen);
  EXPECT_EQ(screen.error().message(), "Failed to create segments directory: \"" + blocked.string() + "\"");
  ASSERT_NE(screen.error().cause(), nullptr);
  auto camera = MacOSFragmentedM4SCameraMuxer::create(config(), dir / "file", info(), make_pause_flag());
  ASSERT_FALSE(camera);
  EXPECT_EQ(camera.error().message(),
            "Failed to create camera segments directory: \"" + (dir / "file").string() + "\"");
  // Missing parents are made; an existing folder keeps its contents.
  ASSERT_OK(MacOSFragmentedM4SMuxer::create(config(), dir / "x" / "y" / "display", info(), make_pause_flag()));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "x" / "y" / "display").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::ofstream(dir / "x" / "y" / "display" / "keep") << "x";
  ASSERT_OK(MacOSFragmentedM4SMuxer::create(config(), dir / "x" / "y" / "display", info(), make_pause_flag()));
  EXPECT_TRUE(fs::exists(dir / "x" / "y" / "display" / "keep"));
}

TEST(FragmentedM4SMuxer, ASharedPauseStateWinsOverThePipelinesFlag) {
  TempDir dir;
  auto shared = make_pause_flag();
  auto cfg = config();
  cfg.shared_pause_state = SharedPauseState(shared);
  auto own = make_pause_flag();
  ASSERT_OK_AND_ASSIGN(auto muxer, MacOSFragmentedM4SMuxer::create(cfg, dir / "display", info(), own));
  own->store(true);  // not the muxer's pause state
  shared->store(true);
  for (int i = 0; i < 3; ++i) ASSERT_OK(muxer.send_video_frame(frame(i), at(i)));
  EXPECT_FALSE(muxer.started());
  EXPECT_EQ(muxer.frame_stats().total_frames() + muxer.frame_stats().total_drops(), 0u);
}

TEST(FragmentedM4SMuxer, BufferSizeFromTheEnvironment) {
  const std::vector<std::pair<const char*, std::size_t>> cases = {{"+90", 90}, {"90", 90}, {"abc", 60}, {"-5", 60},
                                                                  {"+", 60},   {"", 60},   {"0", 1},    {nullptr, 60}};
  for (const auto& [value, size] : cases) {
    if (value)
      ::setenv(kMuxerBufferSizeEnv, value, 1);
    else
      ::unsetenv(kMuxerBufferSizeEnv);
    EXPECT_EQ(muxer_buffer_size(), size) << (value ? value : "(unset)");
  }
  ::unsetenv(kMuxerBufferSizeEnv);
}

TEST(SegmentDropStats, EveryWindowAboveFivePercentRaisesTheEvent) {
  LogGuard logs;
  rix::log::set_filter("info,rix_recording::output_pipeline=debug");
  auto [tx, rx] = health_channel();
  SharedHealthSender health;
  health.set(tx);
  const auto t0 = timestamp::Instant::now();
  SegmentDropStats stats(health, "muxer:macos-fragmented",
                         {kLogTarget, "M4S muxer frame drop rate exceeds 5% threshold", "M4S muxer frame stats"}, t0);
  // Window 1: 90 frames, 10 drops (10 %); window 2 the same; window 3: 95
  // frames, 5 drops (exactly 5 %).
  auto window = [&](int frames, int drops, int seconds) {
    const auto t = t0 + Duration::from_secs(static_cast<std::uint64_t>(seconds));
    for (int i = 0; i < frames; ++i)
      stats.record_frame(t0 + Duration::from_millis(static_cast<std::uint64_t>(seconds - 5) * 1000 + 1));
    for (int i = 0; i < drops - 1; ++i)
      stats.record_drop(t0 + Duration::from_millis(static_cast<std::uint64_t>(seconds - 5) * 1000 + 1));
    stats.record_drop(t);
  };
  window(90, 10, 5);
  window(90, 10, 10);
  window(95, 5, 15);
  EXPECT_EQ(logs->count(rix::log::Level::Warn, "M4S muxer frame drop rate exceeds 5% threshold"), 2u);
  EXPECT_EQ(logs->count(rix::log::Level::Debug, "M4S muxer frame stats"), 1u);
  int events = 0;
  while (auto e = rx.try_recv()) {
    ++events;
    const auto* high = e->as<PipelineHealthEvent::HighFrameDropRate>();
    ASSERT_TRUE(high);
    EXPECT_EQ(high->source, "muxer:macos-fragmented");
    EXPECT_DOUBLE_EQ(high->drop_rate_pct, 10.0);
  }
  EXPECT_EQ(events, 2);
  for (const auto& e : logs->events())
    if (e.message == "M4S muxer frame drop rate exceeds 5% threshold") {
      ASSERT_TRUE(e.field("drop_rate_pct"));
      EXPECT_EQ(std::get<std::string>(*e.field("drop_rate_pct")), "10.0%");
    }
  EXPECT_EQ(stats.total_frames(), 275u);
  EXPECT_EQ(stats.total_drops(), 25u);
  rix::log::set_filter("");
}

}  // namespace
}  // namespace rix::recording::output_pipeline::macos_fragmented_m4s
