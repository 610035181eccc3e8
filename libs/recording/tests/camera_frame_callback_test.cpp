// The camera frame callback: native frames only for listeners, conversion only
// while the first frame is owed or someone listens, the first frame described
// once, failed offers warned about on every 30th callback.

#include "rix/recording/feeds/camera/frame_callback.h"

#include <gtest/gtest.h>

#include "rix/camera_avfoundation/test_camera.h"
#include "rix/log/capture.h"
#include "rix/test_support/result.h"

namespace {

namespace cav = rix::camera_avfoundation;
namespace fc = rix::recording::feeds::camera;
using rix::timestamp::Duration;

struct Recorded {
  std::vector<fc::CameraFrame> frames;
  std::vector<fc::NativeCameraFrame> natives;
};

fc::FrameCallbackState state_for(Recorded& rec, bool accept = true) {
  fc::FrameCallbackState s;
  s.recipients.frames.try_send = [&rec, accept](fc::CameraFrame f) {
    if (accept) rec.frames.push_back(std::move(f));
    return accept;
  };
  s.recipients.native.try_send = [&rec](fc::NativeCameraFrame f) {
    rec.natives.push_back(std::move(f));
    return true;
  };
  return s;
}

TEST(CameraFrameCallback, TheFirstFrameIsDescribedOnceEvenWithoutListeners) {
  ASSERT_OK_AND_ASSIGN(auto buffer, cav::make_test_picture(cav::kNV12, 641, 361, 3));
  Recorded rec;
  auto state = state_for(rec);
  auto [tx, rx] = rix::rt::oneshot<fc::VideoInfo>();
  state.first_frame.emplace(std::move(tx));
  state.frame_rate = 24;
  fc::on_camera_frame(state, {buffer, Duration::from_nanos(1'500'002'500)});
  ASSERT_OK_AND_ASSIGN(auto info, rx.try_recv());
  EXPECT_EQ(info.pixel_format, AV_PIX_FMT_NV12);
  EXPECT_EQ(info.width, 641u);
  EXPECT_EQ(info.height, 361u);
  EXPECT_EQ(info.time_base, (rix::media_info::Rational{1, 1'000'000}));
  EXPECT_EQ(info.frame_rate, (rix::media_info::Rational{24, 1}));
  // The described frame is offered too, with its time in microseconds.
  ASSERT_EQ(rec.frames.size(), 1u);
  EXPECT_EQ(rec.frames[0].frame.av()->pts, 1'500'002);
  EXPECT_FALSE(state.first_frame);

  // Described: with nobody listening there is nothing to convert or offer.
  fc::on_camera_frame(state, {buffer, Duration::from_millis(1540)});
  EXPECT_EQ(rec.frames.size(), 1u);
  EXPECT_TRUE(rec.natives.empty());
}

TEST(CameraFrameCallback, NativeFramesShareTheBufferWithListeners) {
  ASSERT_OK_AND_ASSIGN(auto buffer, cav::make_test_picture(cav::kYUYV, 64, 16, 9));
  Recorded rec;
  auto state = state_for(rec);
  state.recipients.native.listeners->store(1);
  fc::on_camera_frame(state, {buffer, Duration::zero()});
  ASSERT_EQ(rec.natives.size(), 1u);
  EXPECT_EQ(rec.natives[0].buffer.bytes().data(), buffer.bytes().data());  // shared, not copied
  EXPECT_EQ(std::get<rix::timestamp::MachAbsoluteTime>(rec.natives[0].timestamp.value()).ticks, *buffer.pts_ns());
  EXPECT_TRUE(rec.frames.empty());
}

TEST(CameraFrameCallback, FailedOffersWarnOnEveryThirtiethCallback) {
  ASSERT_OK_AND_ASSIGN(auto buffer, cav::make_test_picture(cav::kYUYV, 64, 16, 1));
  rix::log::ScopedCapture logs;
  Recorded rec;
  auto state = state_for(rec, /*accept=*/false);
  state.recipients.frames.listeners->store(1);
  fc::CAMERA_CALLBACK_COUNTER.store(0);
  for (int i = 0; i < 61; ++i) fc::on_camera_frame(state, {buffer, Duration::zero()});
  std::vector<std::string> warned;
  for (const auto& e : logs->events())
    if (e.message.starts_with("Camera callback: failed to send frame")) warned.push_back(e.message);
  EXPECT_EQ(warned, (std::vector<std::string>{"Camera callback: failed to send frame 0 to actor (mailbox full?)",
                                              "Camera callback: failed to send frame 30 to actor (mailbox full?)",
                                              "Camera callback: failed to send frame 60 to actor (mailbox full?)"}));
}

}  // namespace
