// The camera feed end to end on test cameras: frames fanned out to several
// consumers (a stalled one never delays the others), switching cameras,
// failed selections, locks, a camera that vanishes and is reconnected under a
// lock, and a hung camera that does not hold up the next selection.

#include "rix/recording/feeds/camera/camera_feed.h"

#include <thread>

#include <gtest/gtest.h>

#include "rix/camera_avfoundation/test_camera.h"
#include "rix/log/capture.h"
#include "rix/recording/sources/native_camera.h"
#include "rix/rt/runtime.h"
#include "rix/test_support/wait.h"

namespace {

namespace cav = rix::camera_avfoundation;
namespace fc = rix::recording::feeds::camera;
using namespace std::chrono_literals;
using Kind = fc::SetInputError::Kind;

using rix::testing::wait_until;

std::optional<std::uint32_t> number_of(const fc::NativeCameraFrame& f) {
  const auto& b = f.buffer;
  auto plane = b.plane_data(0);
  if (!plane) return std::nullopt;
  return cav::read_frame_number(*plane, b.plane(0).bytes_per_row, static_cast<std::uint32_t>(b.width()),
                                static_cast<std::uint32_t>(b.height()));
}

class Feed : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (const char* suffix : {"a", "b"}) {
      cav::TestCameraSpec spec;
      spec.unique_id = "rix-feed-" + test + "-" + suffix;
      spec.display_name = std::string("Camera ") + suffix;
      spec.formats = {{cav::kNV12, 320, 240, {{1, 100}}}};
      controls_.push_back(cav::register_test_camera(spec));
      ids_.push_back(fc::DeviceOrModelID::device_id(spec.unique_id));
      names_.push_back(spec.unique_id);
    }
    fc::CameraTimings t;
    t.setup_deadline = 3s;
    t.first_frame = 1s;
    t.compatibility_delay = 20ms;
    t.stop_settle = 5ms;
    t.lock_wait = 2s;
    t.capture_stop_limit = 300ms;
    feed_ = fc::CameraFeed::spawn(runtime_.handle(), t);
  }
  void TearDown() override {
    for (auto& c : controls_) c->set_hung(false);
    (void)feed_->ask_blocking(fc::RemoveInput{});
    feed_.reset();
    for (const auto& n : names_) cav::remove_test_camera(n);
  }

  fc::CameraSetupOutcome select(std::size_t camera) { return select(ids_[camera]); }
  fc::CameraSetupOutcome select(fc::DeviceOrModelID id) {
    auto reply = feed_->ask_blocking(fc::SetInput{std::move(id), std::nullopt});
    EXPECT_TRUE(reply);
    if (!*reply) return std::unexpected(reply->error());
    return (*reply)->wait_blocking();
  }
  rix::rt::Receiver<fc::NativeCameraFrame> native_consumer(std::size_t capacity) {
    auto [tx, rx] = rix::rt::exact_channel<fc::NativeCameraFrame>(capacity);
    EXPECT_TRUE(feed_->ask_blocking(fc::AddNativeSender{tx}));
    return std::move(rx);
  }
  // The next frame numbers a consumer reads, waiting at most a second each.
  static std::vector<std::uint32_t> read(rix::rt::Receiver<fc::NativeCameraFrame>& rx, std::size_t n) {
    std::vector<std::uint32_t> out;
    while (out.size() < n) {
      auto f = rx.recv_blocking_for(1s);
      if (!f) break;
      out.push_back(number_of(*f).value_or(UINT32_MAX));
    }
    return out;
  }
  static bool consecutive(const std::vector<std::uint32_t>& v) {
    for (std::size_t i = 1; i < v.size(); ++i)
      if (v[i] != v[i - 1] + 1) return false;
    return !v.empty();
  }
  void wait_ready() {
    auto [tx, rx] = rix::rt::oneshot<bool>();
    ASSERT_TRUE(feed_->ask_blocking(fc::WaitReady{std::move(tx)}));
    EXPECT_TRUE(rx.recv_blocking_for(5s).has_value());
  }

  rix::rt::Runtime runtime_;
  std::vector<std::shared_ptr<cav::TestCameraControl>> controls_;
  std::vector<fc::DeviceOrModelID> ids_;
  std::vector<std::string> names_;
  std::shared_ptr<fc::CameraFeedRef> feed_;
};

TEST_F(Feed, AStalledConsumerNeverDelaysTheOthers) {
  rix::log::ScopedCapture logs;
  // Fast consumers with room for scheduling hiccups of their readers.
  auto fast_a = native_consumer(64);
  auto fast_b = native_consumer(64);
  auto stalled = native_consumer(2);
  // The same channel twice is one consumer.
  auto [conv_tx, conv_rx] = rix::rt::exact_channel<fc::CameraFrame>(8);
  ASSERT_TRUE(feed_->ask_blocking(fc::AddSender{conv_tx}));
  ASSERT_TRUE(feed_->ask_blocking(fc::AddSender{conv_tx}));

  auto outcome = select(0);
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(outcome->video_info.pixel_format, AV_PIX_FMT_NV12);
  EXPECT_EQ(outcome->camera.display_name, "Camera a");

  std::vector<std::uint32_t> b;
  std::thread reader_b([&] { b = read(fast_b, 90); });
  const auto a = read(fast_a, 90);
  reader_b.join();
  EXPECT_EQ(a.size(), 90u);
  EXPECT_TRUE(consecutive(a));
  EXPECT_TRUE(consecutive(b));
  EXPECT_LE(stalled.size(), 2u);
  bool warned = false;
  for (const auto& e : logs->events()) warned |= e.message.starts_with("Native camera sender 2 channel full at frame");
  EXPECT_TRUE(warned);

  // Converted frames carry the picture too.
  auto converted = conv_rx.recv_blocking_for(1s);
  ASSERT_TRUE(converted);
  EXPECT_EQ(converted->frame.format(), AV_PIX_FMT_NV12);
  EXPECT_EQ(conv_rx.recv_blocking_for(1s)->frame.av()->pts > converted->frame.av()->pts, true);

  // A consumer that goes away is removed; the others go on.
  { auto gone = std::move(fast_b); }
  EXPECT_EQ(read(fast_a, 10).size(), 10u);
  EXPECT_TRUE(wait_until([&] {
    return logs->find("Removed 1 closed Native camera senders before fanout").has_value() ||
           logs->find("Removing 1 closed Native camera senders").has_value();
  }));
}

TEST_F(Feed, SelectingAnotherCameraReleasesThePreviousOne) {
  ASSERT_TRUE(select(0));
  auto frames = native_consumer(8);
  EXPECT_EQ(read(frames, 3).size(), 3u);
  auto b = select(1);
  ASSERT_TRUE(b) << b.error().display();
  EXPECT_TRUE(wait_until([&] { return controls_[0]->open_devices() == 0; }));
  EXPECT_EQ(controls_[1]->open_devices(), 1);
  const auto before = controls_[1]->frames_delivered();
  EXPECT_EQ(read(frames, 5).size(), 5u);
  EXPECT_GT(controls_[1]->frames_delivered(), before);
}

TEST_F(Feed, AFailedSelectionLeavesTheFeedWithoutACamera) {
  ASSERT_TRUE(select(0));
  auto missing = select(fc::DeviceOrModelID::device_id("no-such-camera"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "DeviceNotFound");
  wait_ready();
  auto lock = feed_->ask_blocking(fc::Lock{});
  ASSERT_TRUE(lock);
  ASSERT_FALSE(*lock);
  EXPECT_EQ((*lock).error().kind(), fc::LockFeedError::Kind::NoInput);
  EXPECT_TRUE(wait_until([&] { return controls_[0]->open_devices() == 0; }));
}

TEST_F(Feed, LocksHoldTheCameraUntilReleased) {
  rix::log::ScopedCapture logs;
  ASSERT_TRUE(select(0));
  bool removed = false;
  ASSERT_TRUE(feed_->ask_blocking(fc::AddRemovalCallback{[&removed] { removed = true; }}));
  auto consumer = native_consumer(4);
  {
    auto lock = feed_->ask_blocking(fc::Lock{});
    ASSERT_TRUE(lock && *lock);
    EXPECT_EQ((**lock).camera().unique_id, names_[0]);
    EXPECT_EQ((**lock).generation(), 1u);
    auto again = feed_->ask_blocking(fc::Lock{});
    EXPECT_EQ((*again).error().kind(), fc::LockFeedError::Kind::Locked);
    auto other = feed_->ask_blocking(fc::SetInput{ids_[1], std::nullopt});
    EXPECT_EQ((*other).error().display(), "FeedLocked");
    EXPECT_FALSE(*feed_->ask_blocking(fc::RemoveInput{}));
  }
  // The lock's release unlocks the feed; an old generation is ignored.
  auto second_reply = feed_->ask_blocking(fc::Lock{});
  ASSERT_TRUE(second_reply && *second_reply);
  auto second = std::make_optional(std::move(**second_reply));
  second_reply = std::unexpected(rix::rt::ActorError(rix::rt::ActorError::Kind::Stopped));
  EXPECT_EQ(second->generation(), 2u);
  ASSERT_TRUE(feed_->ask_blocking(fc::Unlock{1}));
  EXPECT_TRUE(logs->find("Ignoring stale camera unlock (msg gen 1 != current 2)"));
  EXPECT_EQ((*feed_->ask_blocking(fc::Lock{})).error().kind(), fc::LockFeedError::Kind::Locked);
  second.reset();
  ASSERT_TRUE(*feed_->ask_blocking(fc::RemoveInput{}));
  EXPECT_TRUE(removed);
  // The consumer's channel ends once what was queued is read.
  while (consumer.recv_blocking_for(1s)) {
  }
  EXPECT_TRUE(wait_until([&] { return controls_[0]->open_devices() == 0; }));
}

TEST_F(Feed, AVanishedCameraIsReconnectedUnderTheLock) {
  rix::log::ScopedCapture logs;
  ASSERT_TRUE(select(0));
  // Room for scheduling hiccups of this reader: gaps would then be the
  // feed's, not the test's.
  auto consumer = native_consumer(64);
  auto lock = feed_->ask_blocking(fc::Lock{});
  ASSERT_TRUE(lock && *lock);
  EXPECT_EQ(read(consumer, 3).size(), 3u);

  controls_[0]->set_present(false);
  EXPECT_TRUE(wait_until([&] { return logs->find("Camera device failed: No such device").has_value(); }));
  while (consumer.recv_blocking_for(200ms)) {
  }
  // Asked again while it is gone: the camera is not found, the lock stays.
  auto while_gone = select(0);
  ASSERT_FALSE(while_gone);
  EXPECT_EQ(while_gone.error().kind(), Kind::DeviceNotFound);
  EXPECT_EQ((*feed_->ask_blocking(fc::Lock{})).error().kind(), fc::LockFeedError::Kind::Locked);

  controls_[0]->set_present(true);
  auto back = select(0);
  ASSERT_TRUE(back) << back.error().display();
  // Frames reach the same consumer again, from a new capture (numbers restart).
  const auto after = read(consumer, 5);
  ASSERT_EQ(after.size(), 5u);
  EXPECT_TRUE(consecutive(after));
  EXPECT_EQ((*feed_->ask_blocking(fc::Lock{})).error().kind(), fc::LockFeedError::Kind::Locked);
  EXPECT_EQ(controls_[0]->open_devices(), 1);
}

TEST_F(Feed, AHungCameraDoesNotHoldUpTheNextSelection) {
  rix::log::ScopedCapture logs;
  ASSERT_TRUE(select(0));
  controls_[0]->set_hung(true);
  const auto start = std::chrono::steady_clock::now();
  auto b = select(1);
  ASSERT_TRUE(b) << b.error().display();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
  EXPECT_TRUE(logs->find("Camera capture did not stop in time, leaving the device to its thread"));
  auto frames = native_consumer(8);
  EXPECT_EQ(read(frames, 3).size(), 3u);
  controls_[0]->set_hung(false);
  EXPECT_TRUE(wait_until([&] { return controls_[0]->open_devices() == 0; }));
}

TEST_F(Feed, TheNativeCameraSourceForwardsFramesUntilStopped) {
  rix::log::ScopedCapture logs;
  ASSERT_TRUE(select(0));
  auto [video_tx, video_rx] = rix::rt::exact_channel<fc::NativeCameraFrame>(16);
  namespace nc = rix::recording::sources::native_camera;
  auto source = runtime_.handle().block_on(nc::NativeCameraSource::setup(feed_, video_tx, 4));
  ASSERT_TRUE(source && *source);
  std::vector<std::uint32_t> seen;
  while (seen.size() < 5) {
    auto f = video_rx.recv_blocking_for(1s);
    ASSERT_TRUE(f);
    seen.push_back(number_of(*f).value_or(UINT32_MAX));
  }
  EXPECT_TRUE(consecutive(seen));
  EXPECT_TRUE((*source)->stop());
  EXPECT_TRUE((*source)->stopped());
  EXPECT_TRUE(logs->find("Native camera source: stopping"));
  // After the stop nothing more arrives (what was queued drains).
  while (video_rx.recv_blocking_for(100ms)) {
  }
  EXPECT_FALSE(video_rx.recv_blocking_for(200ms));
}

// A feed that answers after 2 s: its only runtime worker is busy that long.
TEST_F(Feed, TheNativeCameraSourceSetUpGivesUpOnASlowFeed) {
  namespace nc = rix::recording::sources::native_camera;
  rix::rt::RuntimeOptions one;
  one.workers = 1;
  one.name = "slow-feed";
  rix::rt::Runtime slow(one);
  auto feed = fc::CameraFeed::spawn(slow.handle());
  auto busy = slow.handle().spawn([]() -> asio::awaitable<void> {
    std::this_thread::sleep_for(2s);
    co_return;
  }());
  std::this_thread::sleep_for(50ms);  // the worker is now inside the sleep
  auto [video_tx, video_rx] = rix::rt::exact_channel<fc::NativeCameraFrame>(16);
  const auto start = std::chrono::steady_clock::now();
  auto source = runtime_.handle().block_on(nc::NativeCameraSource::setup(feed, video_tx, nc::kNativeChannelCapacity));
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(source);
  ASSERT_FALSE(*source);
  EXPECT_EQ(source->error().display(), "Timed out adding native camera sender");
  EXPECT_GE(waited, 1400ms);
  EXPECT_LT(waited, 1900ms);
  (void)busy.join_blocking();
}

TEST_F(Feed, TheNativeCameraSourceSetUpFailsWhenTheFeedIsGone) {
  namespace nc = rix::recording::sources::native_camera;
  auto [video_tx, video_rx] = rix::rt::exact_channel<fc::NativeCameraFrame>(16);
  feed_->kill();
  feed_->wait_for_stop_blocking();
  auto source = runtime_.handle().block_on(nc::NativeCameraSource::setup(feed_, video_tx, nc::kNativeChannelCapacity));
  ASSERT_TRUE(source);
  ASSERT_FALSE(*source);
  EXPECT_EQ(source->error().message(), "Failed to add native camera sender");
  EXPECT_NE(source->error().display().find("actor"), std::string::npos) << source->error().display();
}

}  // namespace
