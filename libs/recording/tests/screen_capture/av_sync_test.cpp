// A/V sync through the whole pipeline with the real parts: the Xvfb screen
// with system audio from the PulseAudio null sink (scripts/services), the
// in-process MP4 muxer with libx264 and AAC. A window flashes white while a
// click plays into the sink, every 2 s; in the recorded file each flash and
// its click lie within one frame + 20 ms and within one frame of each other, and every track's time stamps rise without gaps. (The 60 s run
// is bench/av_sync.)

#include <gtest/gtest.h>

#include "av_sync.h"
#include "rix/recording/output_pipeline/core/pipeline_build.h"
#include "rix/recording/output_pipeline/macos/mp4_muxer.h"
#include "rix/recording/sources/screen_capture/config.h"
#include "rix/rt/runtime.h"
#include "rix/test_support/result.h"
#include "rix/test_support/services.h"
#include "rix/test_support/temp_folder.h"

namespace rix::recording::sources::screen_capture {
namespace {

namespace av = rix::recording::testing::av_sync;
using namespace std::chrono_literals;

asio::awaitable<Result<OutputPipeline>> build(OutputPipelineBuilder b, macos::VideoSourceParts video) {
  auto building = finish_build<macos::VideoSource, output_pipeline::macos::AVFoundationMp4Muxer>(std::move(b), {},
                                                                                                 std::move(video));
  co_return co_await std::move(building);
}

TEST(AvSync, FlashesAndClicksStayTogetherInTheRecordedMp4) {
  RIX_REQUIRE_X_DISPLAY();
  RIX_REQUIRE_PULSE();
  av::Flasher flasher;
  ASSERT_TRUE(flasher.ok()) << "needs pacat and parec";
  flasher.warm_up();
  constexpr std::uint32_t kFps = 30;
  ScreenCaptureInit in;
  in.display = tarko_targets::DisplayImpl::list().front().id();
  in.crop_bounds = tarko_targets::LogicalBounds{av::kWinX - 20, av::kWinY - 20, av::kWinW + 40, av::kWinH + 40};
  in.requested_fps = kFps;
  in.system_audio = true;
  in.show_cursor = false;
  ASSERT_OK_AND_ASSIGN(auto config, VazuzoZevtureConfig::init(in));
  ASSERT_OK_AND_ASSIGN(auto sources, config.to_sources());
  ASSERT_TRUE(sources.system_audio);
  const auto video_counters = sources.video.channels.video_counters;
  rix::testing::TempFolder dir;
  const auto file = dir / "display.mp4";
  rt::Runtime rt;
  auto builder = OutputPipeline::builder(file).with_audio_source(std::move(*sources.system_audio).boxed());
  auto built = rt.handle().block_on(build(std::move(builder), std::move(sources.video)));
  ASSERT_TRUE(built && *built) << (built ? built->error().display() : "");
  flasher.start(av::Clock::now() + 1s);
  std::this_thread::sleep_for(12s);
  flasher.stop();
  auto stopped = rt.handle().block_on(OutputPipeline::stop_with_outcome(std::move(**built)));
  ASSERT_TRUE(stopped && *stopped) << (stopped ? stopped->error().display() : "");

  const auto report = av::analyse(file, 20, 20);
  std::string table;
  for (auto [t, d] : report.pairs) table += std::to_string(t) + " s: " + std::to_string(d * 1000) + " ms\n";
  SCOPED_TRACE(table);
  EXPECT_GE(report.pairs.size(), 5u) << report.flashes.size() << " flashes, " << report.clicks.size() << " clicks";
  EXPECT_LE(report.largest * 1000, 1000.0 / kFps + 20);
  // Drift: over 12 s, 10 ms/min is 2 ms, below what 30 fps can resolve; the
  // offsets stay within one frame of each other, give or take the 10 ms an
  // onset can move inside the audio analysis window (37 ms was seen under
  // AddressSanitizer; the 60 s run in bench/av_sync checks the slope).
  double low = 1e9, high = -1e9;
  for (auto [t, d] : report.pairs) low = std::min(low, d), high = std::max(high, d);
  EXPECT_LE((high - low) * 1000, 1000.0 / kFps + 10);
  EXPECT_EQ(video_counters->drops.load(), 0u);

  // Time stamps of every track: decode times rise, no gap beyond three frame
  // intervals (video: the corner square changes every frame) or 1 ms beyond
  // one packet (audio: silence fills what the sink did not deliver).
  const auto video = av::packets(file, "v:0");
  const auto audio = av::packets(file, "a:0");
  ASSERT_GT(video.size(), 10u * kFps);
  ASSERT_GT(audio.size(), 400u);
  EXPECT_EQ(av::timestamp_faults(video, 3.0 / kFps), "");
  EXPECT_EQ(av::timestamp_faults(audio, audio.front().duration + 0.001), "");
  const auto play = av::run("ffmpeg -v error -xerror -i '" + file.string() + "' -f null - 2>&1; echo exit=$?");
  EXPECT_NE(play.find("exit=0"), std::string::npos) << play;
}

}  // namespace
}  // namespace rix::recording::sources::screen_capture
