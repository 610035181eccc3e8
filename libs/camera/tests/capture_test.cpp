// Captures of the test camera through the delivery thread: frames in order,
// a camera that vanishes mid-stream, and a hung camera whose stop returns
// within its limit.

#include "rix/camera/capture.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "rix/camera/camera.h"
#include "fake_v4l2.h"
#include "rix/camera_avfoundation/test_camera.h"
#include "rix/log/capture.h"
#include "rix/test_support/result.h"
#include "rix/test_support/wait.h"

namespace {

namespace cav = rix::camera_avfoundation;
using namespace std::chrono_literals;

struct Seen {
  std::mutex mutex;
  std::vector<std::uint32_t> sequences;
  std::size_t size() {
    std::lock_guard lock(mutex);
    return sequences.size();
  }
};

class Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    spec_.unique_id = std::string("rix-capture-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    spec_.formats = {{cav::kNV12, 321, 241, {{1, 100}}}};
    control_ = cav::register_test_camera(spec_);
  }
  void TearDown() override { cav::remove_test_camera(spec_.unique_id); }

  rix::Result<rix::camera::CaptureHandle> start(std::shared_ptr<Seen> seen) {
    auto device = RIX_TRY(rix::camera::open_device({spec_.unique_id, "", std::nullopt}));
    RIX_TRY(device->set_format(cav::kNV12, 321, 241));
    auto delegate = cav::CallbackOutputDelegate::with([seen](const cav::CallbackOutputData& data) {
      std::lock_guard lock(seen->mutex);
      seen->sequences.push_back(data.sample_buffer.sequence());
    });
    std::lock_guard lock(rix::camera::capture_config_lock());
    return rix::camera::CaptureHandle::start(std::move(device), std::move(delegate));
  }

  cav::TestCameraSpec spec_;
  std::shared_ptr<cav::TestCameraControl> control_;
};

TEST_F(Capture, DeliversFramesInOrderAndStops) {
  auto seen = std::make_shared<Seen>();
  ASSERT_OK_AND_ASSIGN(auto handle, start(seen));
  ASSERT_TRUE(rix::testing::wait_until([&] { return seen->size() >= 5; }));
  handle.stop_capturing();
  EXPECT_TRUE(handle.stopped());
  const auto after_stop = seen->size();
  std::this_thread::sleep_for(50ms);
  std::lock_guard lock(seen->mutex);
  EXPECT_EQ(seen->sequences.size(), after_stop);
  for (std::size_t i = 0; i < seen->sequences.size(); ++i) EXPECT_EQ(seen->sequences[i], i);
  EXPECT_EQ(control_->open_devices(), 0);
}

TEST_F(Capture, ACameraThatVanishesEndsItsCaptureWithAWarning) {
  rix::log::ScopedCapture logs;
  auto seen = std::make_shared<Seen>();
  ASSERT_OK_AND_ASSIGN(auto handle, start(seen));
  ASSERT_TRUE(rix::testing::wait_until([&] { return seen->size() >= 2; }));
  control_->set_present(false);
  ASSERT_TRUE(rix::testing::wait_until([&] { return handle.device_failed(); }));
  EXPECT_TRUE(logs->find("Camera device failed: No such device").has_value());
  const auto start = std::chrono::steady_clock::now();
  handle.stop_capturing();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
}

TEST_F(Capture, AHungCameraStopsWithinTheLimit) {
  rix::log::ScopedCapture logs;
  auto seen = std::make_shared<Seen>();
  ASSERT_OK_AND_ASSIGN(auto handle, start(seen));
  ASSERT_TRUE(rix::testing::wait_until([&] { return seen->size() >= 1; }));
  control_->set_hung(true);
  const auto start = std::chrono::steady_clock::now();
  handle.stop_capturing(200ms);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 200ms);
  EXPECT_LT(took, 1500ms);
  EXPECT_TRUE(logs->find("Camera capture did not stop in time, leaving the device to its thread").has_value());
  // The device lets go later: its thread ends and closes it.
  control_->set_hung(false);
  EXPECT_TRUE(rix::testing::wait_until([&] { return control_->open_devices() == 0; }));
}

TEST_F(Capture, OpeningAnUnpluggedCameraFails) {
  control_->set_present(false);
  EXPECT_THAT(rix::camera::open_device({spec_.unique_id, "", std::nullopt}), IsErrorOfKind(rix::ErrorKind::NotFound));
}

// The V4L2 path through the delivery thread: buffers reach the delegate,
// an empty one is counted and not passed on, a vanished device ends the
// capture.
TEST(V4l2Capture, BuffersEmptyBuffersAndAVanishedDevice) {
  rix::log::ScopedCapture logs;
  auto io = std::make_shared<cav::testing::FakeIo>();
  io->dequeues = {{0, 16, 0, 1000, 0x11}, {0, 0, 1, 2000}, {0, 16, 2, 3000, 0x22}, {ENODEV}};
  auto device = cav::open_v4l2(io, "/dev/video0");
  ASSERT_TRUE(device);
  auto seen = std::make_shared<Seen>();
  auto delegate = cav::CallbackOutputDelegate::with([seen](const cav::CallbackOutputData& data) {
    std::lock_guard lock(seen->mutex);
    seen->sequences.push_back(data.sample_buffer.sequence());
  });
  std::optional<rix::camera::CaptureHandle> handle;
  {
    std::lock_guard lock(rix::camera::capture_config_lock());
    auto started = rix::camera::CaptureHandle::start(std::move(*device), std::move(delegate));
    ASSERT_TRUE(started);
    handle.emplace(std::move(*started));
  }
  ASSERT_TRUE(rix::testing::wait_until([&] { return handle->device_failed(); }));
  handle->stop_capturing();
  EXPECT_EQ(seen->sequences, (std::vector<std::uint32_t>{0, 2}));
  EXPECT_EQ(logs->count("Camera output delivered sample buffer(s) without an image buffer"), 1u);
  EXPECT_TRUE(logs->find("Camera device failed: VIDIOC_DQBUF: No such device"));
  EXPECT_NE(std::find(io->calls.begin(), io->calls.end(), "STREAMOFF"), io->calls.end());
}

}  // namespace
