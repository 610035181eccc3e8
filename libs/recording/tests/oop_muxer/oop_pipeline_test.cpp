// The fragmented shape through the muxer child inside a whole pipeline:
// generated frames pass the pipeline's video task into the out-of-process
// muxer, and the rix-muxer child is killed with SIGKILL halfway through the
// run. The pipeline reports the crash once, keeps recording into a respawn
// folder that decodes from its first packet, and stops cleanly.

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "../output_pipeline/synthetic.h"
#include "oop_fixture.h"
#include "rix/recording/output_pipeline/oop_fragmented_m4s/muxer.h"
#include "rix/recording/output_pipeline/oop_muxer/binary.h"
#include "rix/test_support/result.h"
#include "rix/test_support/temp_folder.h"

namespace rix::recording {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using output_pipeline::oop_fragmented_m4s::OutOfProcessFragmentedM4SMuxer;
using testing::GeneratedVideoConfig;
using testing::GeneratedVideoSource;

static_assert(VideoMuxer<OutOfProcessFragmentedM4SMuxer>);

// The pids of this process's running rix-muxer children, read from /proc.
std::vector<pid_t> muxer_children() {
  std::vector<pid_t> pids;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string comm = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == ::getpid() && comm == "rix-muxer" && state != 'Z') pids.push_back(std::stoi(name));
  }
  return pids;
}

TEST(OopPipeline, ChildKilledDuringARecordingIsReportedOnceAndTheRecordingGoesOn) {
  rix::testing::TempFolder dir;
  ::setenv(output_pipeline::oop_muxer::kMuxerBinEnv, RIX_MUXER_TEST_BIN, 1);
  rt::Runtime rt;
  const fs::path out = dir.path() / "segment-0" / "display";
  OutOfProcessFragmentedM4SMuxer::Config cfg;
  cfg.bpp = 2.0F;
  cfg.segment_duration = timestamp::Duration::from_secs(1);
  cfg.encoders = std::vector<std::string>{"libx264"};
  GeneratedVideoConfig video;
  video.width = 320;
  video.height = 240;
  auto built = rt.handle().block_on(
      finish_build<GeneratedVideoSource, OutOfProcessFragmentedM4SMuxer>(OutputPipeline::builder(out), cfg, video));
  ASSERT_TRUE(built && *built) << (built && !*built ? built->error().display() : "");
  auto health = (*built)->take_health_receiver();
  ASSERT_TRUE(health);

  std::vector<pid_t> children;
  for (int i = 0; i < 300 && children.empty(); ++i) {
    std::this_thread::sleep_for(10ms);
    children = muxer_children();
  }
  ASSERT_EQ(children.size(), 1u);
  std::this_thread::sleep_for(1200ms);
  ASSERT_EQ(::kill(children[0], SIGKILL), 0);
  std::this_thread::sleep_for(2500ms);

  auto stopped = rt.handle().block_on(OutputPipeline::stop_with_outcome(std::move(**built)));
  ::unsetenv(output_pipeline::oop_muxer::kMuxerBinEnv);
  ASSERT_TRUE(stopped);
  ASSERT_TRUE(*stopped) << stopped->error().display();
  EXPECT_GT((*stopped)->video_frame_count, 90u);

  std::size_t crashes = 0;
  while (auto e = health->try_recv())
    if (e->name() == "muxer_crashed") ++crashes;
  EXPECT_EQ(crashes, 1u);
  EXPECT_TRUE(muxer_children().empty());  // the replacement was finished, nothing left behind

  const fs::path respawned = out / "respawn-1";
  ASSERT_TRUE(fs::is_directory(respawned));
  const auto playback = output_pipeline::oop_muxer::testing::play(muxer_protocol::testing::joined(respawned));
  EXPECT_TRUE(playback.decodes_cleanly) << playback.errors;
  ASSERT_GT(playback.key_frames.size(), 30u);
  EXPECT_TRUE(playback.key_frames.front());
  // What the first child wrote stays where it was written (it died before
  // its first segment was complete).
  EXPECT_TRUE(fs::exists(out / "init.mp4"));
}

}  // namespace
}  // namespace rix::recording
