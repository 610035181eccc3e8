// A whole output pipeline fed by the screen source and its system audio
// (Xvfb and PulseAudio of scripts/services), into the recording muxer of the
// pipeline tests: both tracks arrive, video stamps strictly increasing, the
// audio's sample count matching the recorded time, and every task ending at
// the stop.

#include <iostream>

#include <gtest/gtest.h>

#include "rix/log/capture.h"

#include "../output_pipeline/synthetic.h"
#include "rix/recording/sources/screen_capture/config.h"
#include "rix/rt/runtime.h"
#include "rix/test_support/pulse_server.h"
#include "rix/test_support/result.h"
#include "rix/test_support/services.h"
#include "rix/test_support/temp_folder.h"
#include "x_test_client.h"

namespace rix::recording::sources::screen_capture {
namespace {

using namespace std::chrono_literals;

asio::awaitable<std::pair<Result<OutputPipeline>, Result<StopOutcome>>> record(OutputPipelineBuilder builder,
                                                                               testing::RecordingMuxerConfig muxer,
                                                                               macos::VideoSourceParts video,
                                                                               std::chrono::milliseconds length) {
  auto building =
      finish_build<macos::VideoSource, testing::RecordingMuxer>(std::move(builder), std::move(muxer), std::move(video));
  auto built = co_await std::move(building);
  if (!built) co_return std::pair(std::move(built), Result<StopOutcome>(std::unexpected(built.error())));
  auto wait = rt::sleep(length);
  co_await std::move(wait);
  auto stopping = OutputPipeline::stop_with_outcome(std::move(*built));
  auto stopped = co_await std::move(stopping);
  co_return std::pair(Result<OutputPipeline>(std::unexpected(Error("moved"))), std::move(stopped));
}

TEST(ScreenPipeline, ScreenAndSystemAudioReachTheMuxer) {
  RIX_REQUIRE_X_DISPLAY();
  RIX_REQUIRE_PULSE();
  auto client =
      rix::testing::XTestClient::start({"--x", "300", "--y", "300", "--w", "420", "--h", "64", "--fps", "60"});
  ASSERT_TRUE(client);
  // A null sink runs in real time only once a low-latency client reads it.
  rix::testing::MonitorReader running(rix::testing::environment_pulse_server(), "rec_out");
  rix::testing::TonePlayer tone(rix::testing::environment_pulse_server(), "rec_out", 330.0);
  ScreenCaptureInit in;
  in.display = tarko_targets::DisplayImpl::list().front().id();
  in.crop_bounds = tarko_targets::LogicalBounds{300, 300, 420, 64};
  in.requested_fps = 30;
  in.system_audio = true;
  ASSERT_OK_AND_ASSIGN(auto config, VazuzoZevtureConfig::init(in));
  ASSERT_OK_AND_ASSIGN(auto sources, config.to_sources());
  ASSERT_TRUE(sources.system_audio);
  const auto audio_counters = sources.video.channels.audio_counters;
  rix::testing::TempFolder dir;
  testing::RecordingMuxerConfig muxer;
  auto seen = muxer.log;
  log::ScopedCapture logs;
  rt::Runtime rt;
  auto builder =
      OutputPipeline::builder(dir / "screen.mp4").with_audio_source(std::move(*sources.system_audio).boxed());
  auto r = rt.handle().block_on(record(std::move(builder), muxer, std::move(sources.video), 2000ms));
  ASSERT_TRUE(r.has_value());
  ASSERT_OK(r->second);
  const auto& outcome = *r->second;
  std::lock_guard lock(seen->mutex);
  EXPECT_GE(seen->video.size(), 30u);
  for (std::size_t i = 1; i < seen->video.size(); ++i) ASSERT_GT(seen->video[i], seen->video[i - 1]) << i;
  EXPECT_EQ(outcome.video_frame_count, seen->video.size());
  ASSERT_TRUE(outcome.video_info);
  EXPECT_EQ(outcome.video_info->width, 420u);
  EXPECT_EQ(outcome.video_info->height, 64u);
  std::uint64_t samples = 0;
  for (int n : seen->audio_samples) samples += static_cast<std::uint64_t>(n);
  ASSERT_FALSE(seen->audio.empty());
  // The audio track covers the recording (silence fills only what is
  // missing; no sample is dropped for its chunk size).
  EXPECT_NEAR(static_cast<double>(samples) / 48000.0, 2.0, 0.35);
  if (HasFailure()) {
    std::cerr << "audio frames " << seen->audio.size() << " captured " << audio_counters->captured.load() << " dropped "
              << audio_counters->dropped.load() << "\n";
    if (outcome.audio_gap_summary) {
      std::cerr << "overlap trimmed ms " << outcome.audio_gap_summary->total_overlap_trimmed_ms << " dropped "
                << outcome.audio_gap_summary->overlap_dropped_frames << "\n";
    }
    for (const auto& e : logs->events()) {
      if (e.level >= log::Level::Debug && e.message != "Task started")
        std::cerr << e.target << ": " << e.message << "\n";
    }
  }
  EXPECT_EQ(seen->stops, 2);
  EXPECT_EQ(seen->finishes, 1);
}

}  // namespace
}  // namespace rix::recording::sources::screen_capture
