// The out-of-process fragmented screen muxer end to end: generated NV12
// frames through real libx264 on the encoder thread into the real rix-muxer
// child, the folders read back by ffmpeg/ffprobe; a child killed with
// SIGKILL in the middle of a run; a child that keeps dying until the budget
// is spent; the set-up's and the start's errors.

#include "rix/recording/output_pipeline/oop_fragmented_m4s/muxer.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "oop_fixture.h"
#include "rix/recording/output_pipeline/macos_frame_convert.h"
#include "rix/recording/output_pipeline/oop_muxer/binary.h"
#include "rix/test_support/result.h"
#include "rix/test_support/temp_folder.h"

namespace rix::recording::output_pipeline::oop_fragmented_m4s {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using oop_muxer::testing::LogGuard;
using oop_muxer::testing::play;
using oop_muxer::testing::write_script;
using TempDir = rix::testing::TempFolder;
using Muxer = OutOfProcessFragmentedM4SMuxer;
using timestamp::Duration;

constexpr int kW = 320;
constexpr int kH = 240;
constexpr int kFps = 30;

media_info::VideoInfo nv12() {
  return {AV_PIX_FMT_NV12, static_cast<std::uint32_t>(kW), static_cast<std::uint32_t>(kH), {1, kFps}, {kFps, 1}};
}

// A frame of noise (its packets stay large, so the child's input buffer
// reaches the pipe every few frames), NV12 as the screen delivers it.
media_frame::Frame noise_frame(std::uint32_t seed, AVPixelFormat format = AV_PIX_FMT_NV12) {
  auto f = media_frame::Frame::allocate(format, kW, kH);
  EXPECT_TRUE(f);
  std::uint32_t x = seed * 2654435761u + 1;
  AVFrame* av = f->av();
  for (int p = 0; p < 4 && av->data[p] != nullptr; ++p) {
    const int rows = p == 0 ? kH : kH / 2;
    for (int y = 0; y < rows; ++y)
      for (int i = 0; i < av->linesize[p]; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        av->data[p][y * av->linesize[p] + i] = static_cast<std::uint8_t>(x);
      }
  }
  return std::move(*f);
}

Duration at(int frame) { return Duration::from_nanos(static_cast<std::uint64_t>(frame) * 1'000'000'000 / kFps); }

// RIX_MUXER_BIN for the lifetime of a test.
struct MuxerBin {
  explicit MuxerBin(const fs::path& bin) { ::setenv(oop_muxer::kMuxerBinEnv, bin.c_str(), 1); }
  ~MuxerBin() { ::unsetenv(oop_muxer::kMuxerBinEnv); }
};

Muxer::Config config() {
  Muxer::Config c;
  c.bpp = 2.0F;
  c.segment_duration = Duration::from_secs(1);
  c.encoders = std::vector<std::string>{"libx264"};
  return c;
}

std::vector<PipelineHealthEvent> drain(HealthReceiver& rx) {
  std::vector<PipelineHealthEvent> events;
  while (auto e = rx.try_recv()) events.push_back(std::move(*e));
  return events;
}

std::size_t count_named(const std::vector<PipelineHealthEvent>& events, std::string_view name) {
  return static_cast<std::size_t>(
      std::count_if(events.begin(), events.end(), [&](const PipelineHealthEvent& e) { return e.name() == name; }));
}

// Sends frames [from, to), giving the encoder thread time to keep up.
void send_frames(Muxer& muxer, int from, int to) {
  for (int i = from; i < to; ++i) {
    ASSERT_OK(muxer.send_video_frame(noise_frame(static_cast<std::uint32_t>(i)), at(i)));
    std::this_thread::sleep_for(4ms);
  }
}

TEST(OopFragmentedMuxer, RecordsAFragmentedFolderThatDecodesFrameByFrame) {
  TempDir dir;
  LogGuard logs;
  MuxerBin bin(RIX_MUXER_TEST_BIN);
  const fs::path out = dir.path() / "segments" / "segment-0" / "display";
  ASSERT_OK_AND_ASSIGN(auto muxer, Muxer::create(config(), out, nv12(), make_pause_flag()));
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Idle after the set-up: no thread, no child, nothing written.
  EXPECT_FALSE(muxer.started());
  EXPECT_TRUE(fs::is_empty(out));

  send_frames(muxer, 0, 90);
  EXPECT_TRUE(muxer.started());
  EXPECT_EQ(logs->count(rix::log::Level::Info, "Started OOP M4S fragmented video encoder subprocess"), 1u);
  muxer.stop();
  ASSERT_OK_AND_ASSIGN(auto inner, muxer.finish(at(90)));
  EXPECT_OK(inner);
  EXPECT_EQ(muxer.frame_stats().total_frames(), 90u);
  EXPECT_EQ(muxer.frame_stats().total_drops(), 0u);
  EXPECT_TRUE(fs::exists(out / "init.mp4"));
  EXPECT_TRUE(fs::exists(out / "segment_001.m4s"));
  EXPECT_TRUE(fs::exists(out / fragment_manifest::kManifestName));

  const auto playback = play(muxer_protocol::testing::joined(out));
  EXPECT_TRUE(playback.decodes_cleanly) << playback.errors;
  ASSERT_EQ(playback.key_frames.size(), 90u);
  EXPECT_TRUE(playback.key_frames.front());
  EXPECT_TRUE(oop_muxer::testing::video_dts_strictly_increasing(muxer_protocol::testing::joined(out)));
  // Frames after finish are accepted and dropped silently.
  EXPECT_OK(muxer.send_video_frame(noise_frame(1), at(91)));
}

TEST(OopFragmentedMuxer, ChildKilledDuringARunIsReplacedAndTheRecorderCarriesOn) {
  TempDir dir;
  LogGuard logs;
  MuxerBin bin(RIX_MUXER_TEST_BIN);
  const fs::path out = dir.path() / "display";
  ASSERT_OK_AND_ASSIGN(auto muxer, Muxer::create(config(), out, nv12(), make_pause_flag()));
  auto [health_tx, health_rx] = health_channel();
  muxer.set_health_sender(health_tx);

  send_frames(muxer, 0, 45);
  // Wait until the thread has encoded what was queued, then kill the child.
  for (int i = 0; i < 500 && muxer.encoded_frames() < 45; ++i) std::this_thread::sleep_for(10ms);
  const pid_t first = muxer.child_pid();
  ASSERT_GT(first, 0);
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  send_frames(muxer, 45, 150);
  muxer.stop();
  ASSERT_OK_AND_ASSIGN(auto inner, muxer.finish(at(150)));
  EXPECT_OK(inner);

  const auto events = drain(health_rx);
  EXPECT_EQ(count_named(events, "muxer_crashed"), 1u);
  const fs::path respawned = out / "respawn-1";
  struct stat st {};
  ASSERT_EQ(::lstat(respawned.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(fs::exists(out / "respawn-2"));
  // The new folder decodes from its first packet, which is a keyframe.
  const auto playback = play(muxer_protocol::testing::joined(respawned));
  EXPECT_TRUE(playback.decodes_cleanly) << playback.errors;
  ASSERT_FALSE(playback.key_frames.empty());
  EXPECT_TRUE(playback.key_frames.front());
  // Lost: what sat in the dead child's input buffer until a write showed
  // the crash, and the packets before the forced keyframe.
  EXPECT_GT(playback.key_frames.size(), 40u);
  // What the first child wrote before it died stays on disk.
  EXPECT_TRUE(fs::exists(out / "init.mp4"));
}

TEST(OopFragmentedMuxer, ChildThatKeepsDyingSpendsTheBudgetAndTheThreadDrains) {
  TempDir dir;
  LogGuard logs;
  // Survives its start-up, reads a little, then dies.
  const fs::path dying = write_script(dir.path(), "dying-muxer", "head -c 20000 >/dev/null; exit 3");
  MuxerBin bin(dying);
  auto cfg = config();
  cfg.respawn_budget = 1;
  ASSERT_OK_AND_ASSIGN(auto muxer, Muxer::create(cfg, dir.path() / "display", nv12(), make_pause_flag()));
  auto [health_tx, health_rx] = health_channel();
  muxer.set_health_sender(health_tx);
  // Respawns are at least 500 ms apart: 2 s of frames see the budget spent.
  send_frames(muxer, 0, 500);
  muxer.stop();
  // No child is left at the end: the finish cannot be confirmed.
  auto finished = muxer.finish(at(150));
  ASSERT_FALSE(finished) << (finished->has_value() ? std::string("ok") : finished->error().display());
  EXPECT_NE(finished.error().display().find("no active subprocess at finish"), std::string::npos)
      << finished.error().display();
  EXPECT_EQ(logs->count(rix::log::Level::Error,
                        "OOP subprocess respawn budget exhausted; draining further frames to disk-only fragments"),
            1u);
  EXPECT_GE(count_named(drain(health_rx), "muxer_crashed"), 2u);
}

TEST(OopFragmentedMuxer, ChildCrashingAtItsFinishIsANonFatalProblem) {
  TempDir dir;
  // Takes every packet, then exits with a failure instead of finishing.
  MuxerBin bin(write_script(dir.path(), "failing-finish", "cat >/dev/null; exit 3"));
  ASSERT_OK_AND_ASSIGN(auto muxer, Muxer::create(config(), dir.path() / "display", nv12(), make_pause_flag()));
  send_frames(muxer, 0, 20);
  muxer.stop();
  ASSERT_OK_AND_ASSIGN(auto inner, muxer.finish(at(20)));
  ASSERT_FALSE(inner);
  EXPECT_NE(inner.error().display().find("subprocess was reaped with unusable output"), std::string::npos)
      << inner.error().display();
}

TEST(OopFragmentedMuxer, SetUpErrors) {
  TempDir dir;
  // No video description: nothing is created.
  const fs::path never = dir.path() / "never";
  auto missing = Muxer::create(config(), never, std::nullopt, make_pause_flag());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "invariant: video config expected for OOP muxer");
  EXPECT_FALSE(fs::exists(never));
  // A regular file where the folder goes.
  const fs::path file = dir.path() / "file";
  std::ofstream(file) << "x";
  auto blocked = Muxer::create(config(), file, nv12(), make_pause_flag());
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(), "Failed to create OOP segments directory: \"" + file.string() + "\"");
  // An existing folder keeps its contents.
  const fs::path existing = dir.path() / "existing";
  fs::create_directories(existing);
  std::ofstream(existing / "keep") << "x";
  ASSERT_OK(Muxer::create(config(), existing, nv12(), make_pause_flag()));
  EXPECT_TRUE(fs::exists(existing / "keep"));
}

TEST(OopFragmentedMuxer, SharedPauseStateIsUsedAndPausedFramesAreNeitherSentNorDropped) {
  TempDir dir;
  MuxerBin bin(RIX_MUXER_TEST_BIN);
  auto flag = make_pause_flag();
  auto cfg = config();
  cfg.shared_pause_state = SharedPauseState(flag);
  // The muxer's own pause flag is never set: only the shared state counts.
  ASSERT_OK_AND_ASSIGN(auto muxer, Muxer::create(cfg, dir.path() / "display", nv12(), make_pause_flag()));
  send_frames(muxer, 0, 10);
  flag->store(true);
  send_frames(muxer, 10, 20);
  flag->store(false);
  send_frames(muxer, 20, 30);
  muxer.stop();
  ASSERT_OK_AND_ASSIGN(auto inner, muxer.finish(at(30)));
  EXPECT_OK(inner);
  EXPECT_EQ(muxer.frame_stats().total_frames(), 20u);
  EXPECT_EQ(muxer.frame_stats().total_drops(), 0u);
}

TEST(OopFragmentedMuxer, StartErrorsReachTheFirstFrameAndEveryLaterOne) {
  TempDir dir;
  LogGuard logs;
  {
    MuxerBin bin(dir.path() / "no-such-muxer");
    ASSERT_OK_AND_ASSIGN(auto muxer, Muxer::create(config(), dir.path() / "a", nv12(), make_pause_flag()));
    for (int i = 0; i < 2; ++i) {
      auto sent = muxer.send_video_frame(noise_frame(0), at(i));
      ASSERT_FALSE(sent);
      EXPECT_EQ(sent.error().message(), "rix-muxer binary not found for OOP muxer");
      EXPECT_FALSE(muxer.started());
    }
    ASSERT_OK_AND_ASSIGN(auto inner, muxer.finish(at(2)));  // never started: nothing to finish
    EXPECT_OK(inner);
  }
  MuxerBin bin(RIX_MUXER_TEST_BIN);
  {
    auto cfg = config();
    cfg.output_size = std::pair<std::uint32_t, std::uint32_t>{0, 240};
    ASSERT_OK_AND_ASSIGN(auto muxer, Muxer::create(cfg, dir.path() / "b", nv12(), make_pause_flag()));
    auto sent = muxer.send_video_frame(noise_frame(0), at(0));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().display(), "Invalid output size: InvalidOutputDimensions { width: 0, height: 240 }");
  }
  {
    auto cfg = config();
    cfg.encoders = std::vector<std::string>{"no-such-encoder"};
    ASSERT_OK_AND_ASSIGN(auto muxer, Muxer::create(cfg, dir.path() / "c", nv12(), make_pause_flag()));
    auto sent = muxer.send_video_frame(noise_frame(0), at(0));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().display().rfind("Failed to open standalone H264 encoder: ", 0), 0u)
        << sent.error().display();
  }
}

TEST(OopFragmentedMuxer, FramesOfAnotherFormatAreLoggedAndNotEncoded) {
  TempDir dir;
  LogGuard logs;
  MuxerBin bin(RIX_MUXER_TEST_BIN);
  ASSERT_OK_AND_ASSIGN(auto muxer, Muxer::create(config(), dir.path() / "d", nv12(), make_pause_flag()));
  for (int i = 0; i < 3; ++i) ASSERT_OK(muxer.send_video_frame(noise_frame(0, AV_PIX_FMT_YUV420P), at(i)));
  muxer.stop();
  auto finished = muxer.finish(at(3));
  ASSERT_TRUE(finished);
  EXPECT_EQ(muxer.encoded_frames(), 0u);
  EXPECT_EQ(logs->count(rix::log::Level::Warn, "OOP failed to convert frame: UnsupportedFormat(\"yuv420p\")"), 3u);
}

TEST(OopFragmentedMuxer, SlowStepThreshold) {
  struct Case {
    media_info::Rational rate;
    std::uint64_t ms;
  };
  for (const auto& c : {Case{{30, 1}, 25}, Case{{60, 1}, 13}, Case{{240, 1}, 5}, Case{{0, 1}, 25}, Case{{30, -1}, 25},
                        Case{{30000, 1001}, 25}})
    EXPECT_EQ(slow_threshold_ms(c.rate), c.ms) << c.rate.num << "/" << c.rate.den;
}

}  // namespace
}  // namespace rix::recording::output_pipeline::oop_fragmented_m4s
