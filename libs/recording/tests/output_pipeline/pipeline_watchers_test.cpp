#include "rix/recording/studio_recording/pipeline_watchers.h"

#include <gtest/gtest.h>

#include "rix/log/capture.h"
#include "rix/rt/task.h"

namespace rix::recording {
namespace {

using namespace std::chrono_literals;

struct Segment {
  std::shared_ptr<PipelineDone> display = std::make_shared<PipelineDone>();
  std::shared_ptr<PipelineDone> camera = std::make_shared<PipelineDone>();
  std::shared_ptr<PipelineDone> mic = std::make_shared<PipelineDone>();
  std::vector<WatchedPipeline> pipelines() const {
    return {{RecordingTrack::Display, true, display},
            {RecordingTrack::Camera, false, camera},
            {RecordingTrack::Microphone, false, mic}};
  }
  TrackFailures failures = std::make_shared<Mutex<std::vector<TrackFailure>>>();
};

class Watchers : public ::testing::Test {
 protected:
  rt::Runtime rt_;
};

TEST_F(Watchers, CleanSegmentRecordsNothingAndClosesTheSignal) {
  Segment s;
  auto [fatal_tx, fatal_rx] = rt::watch<std::optional<std::shared_ptr<const Error>>>(std::nullopt);
  auto body = [](Segment seg, FatalErrorSender tx) -> asio::awaitable<void> {
    auto handle = spawn_watcher(seg.pipelines(), {}, seg.failures, std::move(tx));
    for (auto& d : {seg.display, seg.camera, seg.mic}) d->complete(std::nullopt);
    auto join = handle.join();
    co_await std::move(join);
  };
  ASSERT_TRUE(rt_.handle().block_on(body(s, std::move(fatal_tx))));
  EXPECT_TRUE(s.failures->lock()->empty());
  EXPECT_FALSE(fatal_rx.has_changed().has_value());  // closed without a value
  EXPECT_FALSE(fatal_rx.borrow().has_value());
}

TEST_F(Watchers, OptionalFailureIsRecordedAndDisplayFailureIsFatal) {
  log::ScopedCapture logs;
  Segment s;
  auto [fatal_tx, fatal_rx] = rt::watch<std::optional<std::shared_ptr<const Error>>>(std::nullopt);
  auto body = [](Segment seg, FatalErrorSender tx) -> asio::awaitable<void> {
    auto handle = spawn_watcher(seg.pipelines(), {}, seg.failures, std::move(tx));
    seg.mic->complete(Error("device gone"));
    auto nap = rt::sleep(50ms);
    co_await std::move(nap);
    seg.camera->complete(Error("camera lost"));
    auto nap2 = rt::sleep(50ms);
    co_await std::move(nap2);
    seg.display->complete(Error("display gone"));
    auto join = handle.join();
    co_await std::move(join);
  };
  ASSERT_TRUE(rt_.handle().block_on(body(s, std::move(fatal_tx))));
  auto e = logs->find("Optional recording track failed during runtime");
  ASSERT_TRUE(e);
  EXPECT_EQ(std::get<std::string>(*e->field("track")), "Microphone");
  const auto failures = *s.failures->lock();
  ASSERT_EQ(failures.size(), 3u);
  EXPECT_EQ(failures[0].track, RecordingTrack::Microphone);
  EXPECT_EQ(failures[1].message, "camera lost");
  EXPECT_EQ(failures[2].track, RecordingTrack::Display);
  EXPECT_EQ(failures[2].flag, 0);
  auto fatal = fatal_rx.borrow();
  ASSERT_TRUE(fatal);
  EXPECT_EQ((*fatal)->display(), "display gone");
}

TEST_F(Watchers, DisplayEndStopsHealthyOptionalTracks) {
  Segment s;
  rt::CancellationToken camera_stop, mic_stop;
  auto [fatal_tx, fatal_rx] = rt::watch<std::optional<std::shared_ptr<const Error>>>(std::nullopt);
  auto body = [](Segment seg, std::vector<rt::CancellationToken> stops, FatalErrorSender tx) -> asio::awaitable<void> {
    auto handle = spawn_watcher(seg.pipelines(), stops, seg.failures, std::move(tx));
    auto nap = rt::sleep(50ms);
    co_await std::move(nap);
    EXPECT_FALSE(stops[0].is_cancelled());
    seg.display->complete(std::nullopt);
    auto cancelled = stops[0].cancelled();
    co_await std::move(cancelled);
    auto cancelled2 = stops[1].cancelled();
    co_await std::move(cancelled2);
    seg.camera->complete(std::nullopt);
    seg.mic->complete(std::nullopt);
    auto join = handle.join();
    co_await std::move(join);
  };
  ASSERT_TRUE(rt_.handle().block_on(body(s, {camera_stop, mic_stop}, std::move(fatal_tx))));
  EXPECT_TRUE(camera_stop.is_cancelled());
  EXPECT_TRUE(mic_stop.is_cancelled());
}

}  // namespace
}  // namespace rix::recording
