// The frame fan-out: closed receivers removed, full ones skipped with a
// warning on every 30th frame, the others each get the frame.

#include <gtest/gtest.h>

#include "rix/camera_avfoundation/test_camera.h"
#include "rix/log/capture.h"
#include "rix/recording/feeds/camera/camera_feed.h"

namespace {

namespace cav = rix::camera_avfoundation;
namespace fc = rix::recording::feeds::camera;

TEST(FrameFanOut, FullSendersLoseFramesAndClosedOnesAreRemoved) {
  rix::log::ScopedCapture logs;
  auto picture = cav::make_test_picture(cav::kNV12, 64, 16, 5);
  ASSERT_TRUE(picture);
  const fc::NativeCameraFrame frame{rix::timestamp::MachAbsoluteTime{1}, *picture};

  auto [full_tx, full_rx] = rix::rt::exact_channel<fc::NativeCameraFrame>(1);
  ASSERT_TRUE(full_tx.try_send(frame));
  auto [ok_tx, ok_rx] = rix::rt::exact_channel<fc::NativeCameraFrame>(64);
  auto closed = rix::rt::exact_channel<fc::NativeCameraFrame>(4);
  std::vector<rix::rt::Sender<fc::NativeCameraFrame>> senders{full_tx, ok_tx, closed.first};
  { auto gone = std::move(closed.second); }

  std::atomic<std::uint64_t> counter{29};
  std::atomic<std::size_t> count{3};
  // Frames 29 to 59.
  for (int i = 0; i < 31; ++i) fc::send_frame_to_camera_senders(senders, frame, "Native camera", counter, count);

  EXPECT_EQ(senders.size(), 2u);
  EXPECT_EQ(count.load(), 2u);
  EXPECT_EQ(logs->count("Removed 1 closed Native camera senders before fanout"), 1u);
  std::vector<std::string> full;
  for (const auto& e : logs->events())
    if (e.message.find("channel full") != std::string::npos) full.push_back(e.message);
  EXPECT_EQ(full, std::vector<std::string>{"Native camera sender 0 channel full at frame 30, dropping frame"});
  EXPECT_EQ(ok_rx.size(), 31u);
  EXPECT_EQ(full_rx.size(), 1u);
  // The frame's bytes are shared by every receiver, never copied.
  EXPECT_EQ(ok_rx.try_recv()->buffer.bytes().data(), picture->bytes().data());
}

}  // namespace
