// The respawning client: a child killed mid-recording is reported once and
// replaced by one writing into respawn-<n>, whose folder decodes from its
// first packet; fast failures use up the budget; a full disk is final. Runs
// the real rix-muxer with a real H.264 encode, and shell programs for
// children that fail on purpose.

#include "rix/recording/output_pipeline/oop_muxer/respawning.h"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "oop_fixture.h"
#include "rix/test_support/result.h"

namespace rix::recording::output_pipeline::oop_muxer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::LogGuard;
using testing::write_script;
using TempDir = rix::testing::TempFolder;

std::vector<PipelineHealthEvent> drain(HealthReceiver& rx) {
  std::vector<PipelineHealthEvent> events;
  while (auto e = rx.try_recv()) events.push_back(std::move(*e));
  return events;
}

std::size_t count_named(const std::vector<PipelineHealthEvent>& events, std::string_view name) {
  return static_cast<std::size_t>(
      std::count_if(events.begin(), events.end(), [&](const PipelineHealthEvent& e) { return e.name() == name; }));
}

MuxerSubprocessConfig config_in(const fs::path& out) {
  MuxerSubprocessConfig c;
  c.output_dir = out;
  fs::create_directories(out);
  return c;
}

// One packet as large as the child's input buffer: it goes to the pipe at
// once, so a child that is gone shows on this very write.
const std::vector<std::uint8_t>& big_packet() {
  static const std::vector<std::uint8_t> bytes(kInputBufferBytes, 0x42);
  return bytes;
}

// Writes large packets until one fails (at most 20); the failure, if any.
std::optional<MuxerSubprocessError> first_failure(RespawningMuxerSubprocess& client) {
  for (int i = 0; i < 20; ++i)
    if (auto w = client.write_video_packet(i, i, 1, true, big_packet()); !w) return w.error();
  return std::nullopt;
}

TEST(RespawningMuxer, ChildKilledMidRecordingIsReplacedAndTheNewFolderDecodesFromItsFirstPacket) {
  TempDir dir;
  LogGuard logs;
  constexpr int kW = 640, kH = 480, kFrames = 150, kKillAt = 45;
  auto enc = testing::make_encoder(kW, kH, 2.0F);
  auto cfg = config_in(dir / "video");
  cfg.video = testing::video_config_of(enc);
  auto [tx, rx] = health_channel();
  ASSERT_OK_AND_ASSIGN(auto client, RespawningMuxerSubprocess::create(RIX_MUXER_TEST_BIN, cfg, tx, 3));
  int callbacks = 0;
  client.set_keyframe_request_callback([&] { ++callbacks; });
  RespawningPacketSink sink(client);
  for (int i = 0; i < kFrames; ++i) {
    if (i == kKillAt) {
      ASSERT_EQ(::kill(client.current()->child()->pid(), SIGKILL), 0);
    }
    auto f = testing::make_noise_frame(kW, kH, static_cast<std::uint32_t>(i));
    // What the encoder thread does with the request: force a keyframe.
    if (client.keyframe_requested()) f->pict_type = AV_PICTURE_TYPE_I;
    auto encoded =
        enc.encode(f.get(), timestamp::Duration::from_nanos(static_cast<std::uint64_t>(i) * 1'000'000'000 / 30), sink);
    ASSERT_TRUE(encoded) << (sink.last_error() ? sink.last_error()->display() : encoded.error().display());
  }
  ASSERT_TRUE(enc.encode(nullptr, enc_ffmpeg::kNoTimestamp, sink));
  EXPECT_EQ(client.respawn_attempts(), 1u);
  EXPECT_EQ(client.consecutive_fast_failures(), 1u);
  EXPECT_EQ(callbacks, 1);
  EXPECT_FALSE(client.keyframe_requested());
  ASSERT_OK_AND_ASSIGN(auto report, std::move(client).finish());
  EXPECT_EQ(report.exit_code, 0);

  const auto events = drain(rx);
  EXPECT_EQ(count_named(events, "muxer_crashed"), 1u);
  EXPECT_EQ(events.size(), 1u);
  EXPECT_EQ(logs->count(rix::log::Level::Warn, "subprocess write failed; evaluating respawn"), 1u);

  const fs::path respawned = dir / "video" / "respawn-1";
  struct stat st {};
  ASSERT_EQ(::lstat(respawned.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const auto played = testing::play(testing::joined(respawned));
  EXPECT_TRUE(played.decodes_cleanly) << played.errors;
  ASSERT_FALSE(played.key_frames.empty());
  EXPECT_TRUE(played.key_frames.front());
  EXPECT_EQ(played.key_frames.size(), report.packets);
  EXPECT_FALSE(fs::exists(dir / "video" / "respawn-2"));
}

TEST(RespawningMuxer, FastFailuresExhaustTheBudget) {
  TempDir dir;
  LogGuard logs;
  // Every child takes its start-up messages, then dies without reading more.
  const fs::path prog = write_script(dir.path(), "child", "head -c 1 >/dev/null; sleep 0.3; exit 3");
  auto [tx, rx] = health_channel();
  ASSERT_OK_AND_ASSIGN(auto client, RespawningMuxerSubprocess::create(prog, config_in(dir / "out"), tx, 2));
  const auto failed = first_failure(client);
  ASSERT_TRUE(failed);
  ASSERT_TRUE(failed->is<MuxerSubprocessError::RespawnExhausted>()) << failed->display();
  EXPECT_EQ(failed->display(), "respawn exhausted after 2 attempts");
  EXPECT_EQ(client.consecutive_fast_failures(), 3u);
  EXPECT_FALSE(client.has_current());
  // Every later write gives the same answer without starting anything.
  auto again = client.write_video_packet(100, 100, 1, true, big_packet());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "respawn exhausted after 2 attempts");
  EXPECT_EQ(client.respawn_attempts(), 2u);

  EXPECT_TRUE(fs::is_directory(dir / "out" / "respawn-1"));
  EXPECT_TRUE(fs::is_directory(dir / "out" / "respawn-2"));
  EXPECT_FALSE(fs::exists(dir / "out" / "respawn-1" / "respawn-2"));
  EXPECT_FALSE(fs::exists(dir / "out" / "respawn-3"));
  EXPECT_EQ(count_named(drain(rx), "muxer_crashed"), 3u);
  EXPECT_EQ(logs->count(rix::log::Level::Warn, "subprocess write failed; evaluating respawn"), 3u);

  // The second respawn came no earlier than 500 ms after the first. The log
  // lines are stamped on the wall clock as they are written, after the
  // steady-clock decision: a few milliseconds of slack for that.
  std::vector<std::chrono::system_clock::time_point> respawns;
  for (const auto& e : logs->events())
    if (e.message == "respawning rix-muxer subprocess into isolated directory") respawns.push_back(e.time);
  ASSERT_EQ(respawns.size(), 2u);
  EXPECT_GE(respawns[1] - respawns[0], 490ms);

  auto finished = std::move(client).finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().display(), "subprocess exit is unconfirmed: no active subprocess at finish");
}

TEST(RespawningMuxer, AFullDiskIsFinal) {
  TempDir dir;
  const fs::path prog = write_script(dir.path(), "child", "head -c 1 >/dev/null; sleep 0.3; exit 60");
  auto [tx, rx] = health_channel();
  ASSERT_OK_AND_ASSIGN(auto client, RespawningMuxerSubprocess::create(prog, config_in(dir / "out"), tx, 3));
  const auto failed = first_failure(client);
  ASSERT_TRUE(failed);
  ASSERT_TRUE(failed->is<MuxerSubprocessError::DiskFull>()) << failed->display();
  EXPECT_TRUE(failed->display().starts_with("disk full: packet write: io: Broken pipe; exit=exit_code=60; "))
      << failed->display();
  auto again = client.write_video_packet(99, 99, 1, true, big_packet());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), failed->display());
  EXPECT_EQ(client.respawn_attempts(), 0u);
  EXPECT_FALSE(fs::exists(dir / "out" / "respawn-1"));

  // Finishing the exited child repeats the verdict without a second report.
  auto finished = std::move(client).finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().display(),
            "subprocess was reaped with unusable output: disk full: non-zero exit Some(60): []");
  const auto events = drain(rx);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name(), "disk_space_exhausted");
}

TEST(RespawningMuxer, AHungChildIsKilledAndReplaced) {
  TempDir dir;
  const fs::path counter = dir / "starts";
  ::setenv("RIX_TEST_COUNTER", counter.c_str(), 1);
  // The first child stops reading after its start-up messages; the next
  // ones read everything.
  const fs::path prog = write_script(dir.path(), "child",
                                     "echo x >> \"$RIX_TEST_COUNTER\"; "
                                     "if [ $(wc -l < \"$RIX_TEST_COUNTER\") -eq 1 ]; then "
                                     "head -c 1 >/dev/null; exec sleep 30; fi; exec cat >/dev/null");
  auto cfg = config_in(dir / "out");
  cfg.limits.write_timeout = 300ms;
  auto [tx, rx] = health_channel();
  ASSERT_OK_AND_ASSIGN(auto client, RespawningMuxerSubprocess::create(prog, cfg, tx, 3));
  const pid_t hung = client.current()->child()->pid();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 6; ++i) ASSERT_OK(client.write_video_packet(i, i, 1, true, big_packet()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(client.respawn_attempts(), 1u);
  EXPECT_TRUE(::kill(hung, 0) != 0 && errno == ESRCH);
  const auto events = drain(rx);
  ASSERT_EQ(events.size(), 1u);
  const auto* crash = events[0].as<PipelineHealthEvent::MuxerCrashed>();
  ASSERT_TRUE(crash);
  EXPECT_NE(crash->message.find("exit=still_alive"), std::string::npos) << crash->message;
  EXPECT_NE(crash->message.find("did not read its input within 300 ms"), std::string::npos) << crash->message;
  ASSERT_OK(std::move(client).finish());
  ::unsetenv("RIX_TEST_COUNTER");
}

TEST(RespawningMuxer, AFailedRespawnIsReturnedAndRetriedOnTheNextPacket) {
  TempDir dir;
  const fs::path counter = dir / "starts";
  ::setenv("RIX_TEST_COUNTER", counter.c_str(), 1);
  // The first child dies after its start-up; the second fails its start;
  // the third works.
  const fs::path prog = write_script(dir.path(), "child",
                                     "echo x >> \"$RIX_TEST_COUNTER\"; n=$(wc -l < \"$RIX_TEST_COUNTER\"); "
                                     "if [ $n -eq 1 ]; then head -c 1 >/dev/null; sleep 0.3; exit 3; fi; "
                                     "if [ $n -eq 2 ]; then head -c 1 >/dev/null; exit 5; fi; exec cat >/dev/null");
  ASSERT_OK_AND_ASSIGN(auto client, RespawningMuxerSubprocess::create(prog, config_in(dir / "out"), std::nullopt, 3));
  const auto failed = first_failure(client);
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->is<MuxerSubprocessError::ExitDuringInit>()) << failed->display();
  EXPECT_EQ(client.consecutive_fast_failures(), 1u);
  EXPECT_FALSE(client.has_current());
  // The next packet starts one more child, in the next folder.
  ASSERT_OK(client.write_video_packet(50, 50, 1, true, big_packet()));
  EXPECT_EQ(client.respawn_attempts(), 2u);
  EXPECT_EQ(client.current()->config().output_dir, dir / "out" / "respawn-2");
  ASSERT_OK(std::move(client).finish());
  ::unsetenv("RIX_TEST_COUNTER");
}

TEST(RespawningMuxer, AChildThatLivedLongerThanFiveSecondsResetsTheBudget) {
  TempDir dir;
  LogGuard logs;
  const fs::path counter = dir / "starts";
  ::setenv("RIX_TEST_COUNTER", counter.c_str(), 1);
  // Two children die quickly, the third lives 6 s, the fourth reads all.
  const fs::path prog =
      write_script(dir.path(), "child",
                   "echo x >> \"$RIX_TEST_COUNTER\"; n=$(wc -l < \"$RIX_TEST_COUNTER\"); "
                   "if [ $n -le 2 ]; then head -c 1 >/dev/null; sleep 0.3; exit 3; fi; "
                   "if [ $n -eq 3 ]; then head -c 1 >/dev/null; sleep 6; exit 3; fi; exec cat >/dev/null");
  auto cfg = config_in(dir / "out");
  cfg.limits.write_timeout = std::chrono::milliseconds(10'000);  // the third child's write waits for its exit
  ASSERT_OK_AND_ASSIGN(auto client, RespawningMuxerSubprocess::create(prog, cfg, std::nullopt, 2));
  for (int i = 0; i < 3; ++i) ASSERT_OK(client.write_video_packet(i, i, 1, true, big_packet()));
  EXPECT_EQ(client.respawn_attempts(), 3u);
  EXPECT_EQ(client.consecutive_fast_failures(), 0u);
  ASSERT_EQ(logs->count(rix::log::Level::Info, "subprocess proved stable; resetting fast-failure counter"), 1u);
  for (const auto& e : logs->events())
    if (e.message == "subprocess proved stable; resetting fast-failure counter") {
      ASSERT_TRUE(e.field("previous_fast_failures"));
      EXPECT_EQ(std::get<std::uint64_t>(*e.field("previous_fast_failures")), 2u);
    }
  ASSERT_OK(std::move(client).finish());
  ::unsetenv("RIX_TEST_COUNTER");
}

TEST(RespawningMuxer, ARespawnFolderThatIsALinkIsRefused) {
  TempDir dir;
  const fs::path prog = write_script(dir.path(), "child", "head -c 1 >/dev/null; sleep 0.3; exit 3");
  auto cfg = config_in(dir / "out");
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", dir / "out" / "respawn-1");
  ASSERT_OK_AND_ASSIGN(auto client, RespawningMuxerSubprocess::create(prog, cfg, std::nullopt, 3));
  const auto failed = first_failure(client);
  ASSERT_TRUE(failed);
  ASSERT_TRUE(failed->is<MuxerSubprocessError::Spawn>()) << failed->display();
  EXPECT_EQ(failed->display(), "spawn: " + (dir / "out" / "respawn-1").string() + " exists and is not a folder");
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

}  // namespace
}  // namespace rix::recording::output_pipeline::oop_muxer
