// Camera capture attempts and set-ups against the in-process test camera:
// native and compatibility mode, the first-frame wait, the set-up outcome
// (cancelled, missing camera, deadline, retry) and the capture thread's stop.

#include "rix/recording/feeds/camera/setup.h"

#include <thread>

#include <gtest/gtest.h>

#include "rix/camera_avfoundation/test_camera.h"
#include "rix/log/capture.h"
#include "rix/recording/feeds/camera/capture_attempt.h"
#include "rix/recording/feeds/camera/format_selection.h"
#include "rix/rt/runtime.h"
#include "rix/test_support/result.h"
#include "rix/test_support/wait.h"

namespace {

namespace cav = rix::camera_avfoundation;
namespace fc = rix::recording::feeds::camera;
using namespace std::chrono_literals;
using Kind = fc::SetInputError::Kind;

fc::CameraTimings fast() {
  fc::CameraTimings t;
  t.setup_deadline = 3s;
  t.first_frame = 300ms;
  t.compatibility_delay = 20ms;
  t.stop_settle = 5ms;
  t.lock_wait = 2s;
  t.capture_stop_limit = 300ms;
  return t;
}

using rix::testing::wait_until;

// Set-ups must start inside the runtime.
asio::awaitable<std::pair<fc::SharedSetupOutcome, fc::StopSender>> setup_only(fc::SetupInputs in) {
  co_return fc::spawn_camera_setup(std::move(in));
}

class CameraSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    spec_.unique_id = std::string("rix-setup-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    spec_.formats = {{cav::kNV12, 320, 240, {{1, 60}, {1, 30}}}, {cav::kYUYV, 640, 360, {{1, 30}}}};
    control_ = cav::register_test_camera(spec_);
  }
  void TearDown() override {
    control_->set_hung(false);
    cav::remove_test_camera(spec_.unique_id);
  }
  fc::CameraInfo info() const {
    for (auto& c : rix::camera::list_cameras())
      if (c.unique_id == spec_.unique_id) return c;
    return {spec_.unique_id, spec_.display_name, std::nullopt};
  }
  fc::CameraFormat format(std::size_t i) { return info().formats().value().at(i); }

  fc::SetupInputs inputs(rix::rt::CancellationToken token = {}) {
    fc::SetupInputs in;
    in.id = fc::DeviceOrModelID::device_id(spec_.unique_id);
    in.token = std::move(token);
    in.permits = std::make_shared<fc::SetupPermits>(2);
    in.attempt = 1;
    in.timings = fast();
    return in;
  }
  fc::CameraSetupOutcome run_setup(fc::SetupInputs in) {
    auto started = runtime_.handle().block_on(setup_only(std::move(in)));
    return started.value().first.wait_blocking();
  }

  rix::rt::Runtime runtime_;
  cav::TestCameraSpec spec_;
  std::shared_ptr<cav::TestCameraControl> control_;
};

TEST_F(CameraSetup, NativeAttemptDescribesTheFirstFrame) {
  rix::log::ScopedCapture logs;
  ASSERT_OK_AND_ASSIGN(auto attempt, fc::start_camera_capture_attempt(format(0), info(), {}, false, fast()));
  EXPECT_EQ(attempt.video_info.pixel_format, AV_PIX_FMT_NV12);
  EXPECT_EQ(attempt.video_info.width, 320u);
  EXPECT_EQ(attempt.video_info.frame_rate, (rix::media_info::Rational{60, 1}));
  EXPECT_EQ(attempt.camera.unique_id, spec_.unique_id);
  EXPECT_FALSE(logs->find("No frame-rate range matches the selected camera rate, using device default"));
  attempt.handle.stop_capturing();
  EXPECT_TRUE(wait_until([&] { return control_->open_devices() == 0; }));
}

TEST_F(CameraSetup, AttemptWarningsAndErrors) {
  rix::log::ScopedCapture logs;
  // A rate without a matching interval starts with the device's default.
  auto odd_rate = format(2);
  odd_rate.frame_rate = 24;
  ASSERT_OK_AND_ASSIGN(auto started, fc::start_camera_capture_attempt(odd_rate, info(), {}, false, fast()));
  EXPECT_TRUE(logs->find("No frame-rate range matches the selected camera rate, using device default"));
  started.handle.stop_capturing();
  // A pixel format the device does not offer leaves its default in place.
  auto unoffered = format(0);
  unoffered.native.code = cav::kMJPG;
  ASSERT_OK_AND_ASSIGN(auto defaults, fc::start_camera_capture_attempt(unoffered, info(), {}, false, fast()));
  EXPECT_TRUE(logs->find("Native camera pixel format not offered by video output, using default conversion"));
  defaults.handle.stop_capturing();

  control_->set_stalled(true);
  auto stalled = fc::start_camera_capture_attempt(format(0), info(), {}, false, fast());
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error(), fc::SetInputError(Kind::Timeout, "deadline has elapsed"));
  EXPECT_TRUE(wait_until([&] { return control_->open_devices() == 0; }));  // stopped before returning

  control_->set_stalled(false);
  const auto chosen = format(0);
  const auto camera = info();
  control_->set_present(false);
  auto missing = fc::start_camera_capture_attempt(chosen, camera, {}, false, fast());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "StartCapturing/Device not found");
  EXPECT_EQ(fc::integer_frame_rate(0.2F), 1u);
  EXPECT_EQ(fc::integer_frame_rate(29.97F), 30u);
}

TEST_F(CameraSetup, ACaptureThatEndsBeforeItsFirstFrameFailsInitialisation) {
  control_->set_stalled(true);
  std::thread unplug([&] {
    std::this_thread::sleep_for(50ms);
    control_->set_present(false);
  });
  auto t = fast();
  t.first_frame = 2s;
  auto r = fc::start_camera_capture_attempt(format(0), info(), {}, false, t);
  unplug.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Failed to initialize camera");
}

TEST_F(CameraSetup, SetUpOutcomes) {
  rix::rt::CancellationToken cancelled;
  cancelled.cancel();
  EXPECT_EQ(run_setup(inputs(cancelled)).error().kind(), Kind::SetupCancelled);

  auto unknown = inputs();
  unknown.id = fc::DeviceOrModelID::device_id("no-such-camera");
  EXPECT_EQ(run_setup(std::move(unknown)).error().kind(), Kind::DeviceNotFound);

  auto model = inputs();
  model.id = fc::DeviceOrModelID::model_id({"ffff", "ffff"});
  EXPECT_EQ(run_setup(std::move(model)).error().display(), "DeviceNotFound");

  control_->set_stalled(true);
  auto late = inputs();
  late.timings.setup_deadline = 100ms;
  auto timed_out = run_setup(std::move(late));
  EXPECT_EQ(timed_out.error(), fc::SetInputError(Kind::Timeout, "deadline has elapsed"));
  control_->set_stalled(false);
  // The timed-out set-up gives the camera up.
  EXPECT_TRUE(wait_until([&] { return control_->open_devices() == 0; }));
}

TEST_F(CameraSetup, ACameraSilentInNativeModeIsRetriedInCompatibilityMode) {
  rix::log::ScopedCapture logs;
  control_->set_stall_when_configured(true);
  auto outcome = run_setup(inputs());
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_TRUE(logs->find("Camera produced no frames in native mode (CameraTimeout), retrying in compatibility mode"));
  EXPECT_TRUE(logs->find("Camera capture recovered in compatibility mode"));
  EXPECT_TRUE(logs->find("Starting camera capture"));
  fc::send_stop(outcome->stop);
  EXPECT_TRUE(wait_until([&] { return control_->open_devices() == 0; }));
}

TEST_F(CameraSetup, TheCaptureRunsUntilItsStopSignal) {
  rix::log::ScopedCapture logs;
  auto outcome = run_setup(inputs());
  ASSERT_TRUE(outcome) << outcome.error().display();
  const auto delivered = control_->frames_delivered();
  EXPECT_TRUE(wait_until([&] { return control_->frames_delivered() > delivered + 3; }));
  fc::send_stop(outcome->stop);
  EXPECT_TRUE(wait_until([&] { return control_->open_devices() == 0; }));
  EXPECT_TRUE(wait_until([&] {
    return logs->find("Camera capture thread: capture closed for DeviceID(\"" + spec_.unique_id + "\")").has_value();
  }));
  EXPECT_TRUE(logs->find("Camera capture thread: stop signal received for DeviceID(\"" + spec_.unique_id + "\")"));
}

TEST_F(CameraSetup, AStopBeforeTheCaptureStartsLeavesTheCameraAlone) {
  // Hold the worker lock so the thread waits, then stop it.
  std::unique_lock worker(fc::camera_worker_lock());
  auto in = inputs();
  auto token = in.token;
  auto [shared, stop] = runtime_.handle().block_on(setup_only(std::move(in))).value();
  fc::send_stop(stop);
  std::this_thread::sleep_for(50ms);
  worker.unlock();
  EXPECT_TRUE(wait_until([&] { return shared.is_resolved(); }));
  EXPECT_EQ(shared.wait_blocking().error().kind(), Kind::BuildStreamCrashed);
  EXPECT_EQ(control_->frames_delivered(), 0u);
}

}  // namespace
