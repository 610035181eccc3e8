// The V4L2 device against the scripted fake of the system-call layer.

#include "rix/camera_avfoundation/v4l2.h"

#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>

#include <gtest/gtest.h>

#include "fake_v4l2.h"
#include "rix/test_support/result.h"

namespace {

namespace cav = rix::camera_avfoundation;
using namespace std::chrono_literals;
using rix::camera_avfoundation::testing::FakeIo;

TEST(V4l2, FormatsComeFromTheThreeEnumerations) {
  auto io = std::make_shared<FakeIo>();
  io->formats = {{cav::kYUYV, 640, 480, {{1, 30}, {1, 15}}},
                 {cav::kYUYV, 1280, 720, {{1, 10}}},
                 {cav::kMJPG, 1920, 1080, {{1001, 30000}}}};
  ASSERT_OK_AND_ASSIGN(auto device, cav::open_v4l2(io, "/dev/video0"));
  ASSERT_OK_AND_ASSIGN(auto formats, device->formats());
  EXPECT_EQ(formats, io->formats);
  EXPECT_NEAR(cav::rate_of(formats[2].intervals[0]), 29.97F, 0.001F);
}

TEST(V4l2, IdentityAndMissingNodes) {
  FakeIo io;
  ASSERT_OK_AND_ASSIGN(auto id, cav::query_v4l2(io, "/dev/video0"));
  EXPECT_EQ(id.card, "Fake Cam");
  EXPECT_TRUE(id.capture);
  io.capture = false;
  EXPECT_FALSE(cav::query_v4l2(io, "/dev/video0")->capture);
  EXPECT_THAT(cav::query_v4l2(io, "/gone"), IsErrorOfKind(rix::ErrorKind::NotFound));
}

TEST(V4l2, BuffersAreCopiedRequeuedAndStampedOnTheMonotonicClock) {
  auto io = std::make_shared<FakeIo>();
  ASSERT_OK_AND_ASSIGN(auto device, cav::open_v4l2(io, "/dev/video0"));
  ASSERT_OK(device->set_format(cav::kYUYV, 4, 2));
  ASSERT_OK(device->set_frame_interval({1, 30}));
  EXPECT_EQ(io->parm.denominator, 30u);
  ASSERT_OK(device->start());
  EXPECT_EQ(io->queued, 3);

  io->dequeues = {{0, 16, 0, 1'500'000, 0x11},
                  {0, 16, 3, 1'600'000, 0x22},
                  {0, 16, 4, 0, 0x33, V4L2_BUF_FLAG_TIMESTAMP_COPY},
                  {0, 16, 5, 0, 0, V4L2_BUF_FLAG_ERROR}};
  ASSERT_OK_AND_ASSIGN(auto first, device->next(10ms));
  ASSERT_TRUE(first.buffer);
  EXPECT_EQ(first.buffer->pts_ns(), 1'500'000'000u);
  EXPECT_EQ(first.buffer->bytes()[0], 0x11);
  EXPECT_EQ(first.buffer->plane(0).bytes_per_row, 8u);
  EXPECT_EQ(io->queued, 3);  // requeued at once

  ASSERT_OK_AND_ASSIGN(auto gap, device->next(10ms));
  EXPECT_EQ(gap.dropped, 2u);
  EXPECT_STREQ(gap.drop_reason, "sequence gap");
  // The first copy is untouched by the device reusing its buffer.
  EXPECT_EQ(first.buffer->bytes()[0], 0x11);

  ASSERT_OK_AND_ASSIGN(auto copied_time, device->next(10ms));
  EXPECT_EQ(copied_time.buffer->pts_ns(), std::nullopt);
  ASSERT_OK_AND_ASSIGN(auto corrupt, device->next(10ms));
  EXPECT_FALSE(corrupt.buffer);
  EXPECT_EQ(corrupt.dropped, 1u);
  ASSERT_OK_AND_ASSIGN(auto none, device->next(10ms));
  EXPECT_FALSE(none.buffer);

  device->stop();
  EXPECT_EQ(io->calls, (std::vector<std::string>{"S_FMT YUYV", "REQBUFS 4", "STREAMON", "STREAMOFF", "munmap", "munmap",
                                                 "munmap", "REQBUFS 0"}));
}

TEST(V4l2, AVanishedDeviceFailsTheWaitAndShortBuffersStayInBounds) {
  auto io = std::make_shared<FakeIo>();
  io->code = cav::kNV12;
  io->width = 5;
  io->height = 3;
  io->bytes_per_line = 5;
  io->size_image = 27;
  ASSERT_OK_AND_ASSIGN(auto device, cav::open_v4l2(io, "/dev/video0"));
  ASSERT_OK(device->start());
  io->dequeues = {{0, 20, 0, 1}, {ENODEV}};
  ASSERT_OK_AND_ASSIGN(auto truncated, device->next(10ms));
  ASSERT_TRUE(truncated.buffer);
  EXPECT_TRUE(truncated.buffer->plane_data(0));
  EXPECT_FALSE(truncated.buffer->plane_data(1));
  auto gone = device->next(10ms);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().os_error(), ENODEV);
}

TEST(V4l2, ARefusedFrameIntervalIsAnError) {
  auto io = std::make_shared<FakeIo>();
  io->s_parm_errno = EINVAL;
  ASSERT_OK_AND_ASSIGN(auto device, cav::open_v4l2(io, "/dev/video0"));
  EXPECT_THAT(device->set_frame_interval({1, 30}), IsErrorOfKind(rix::ErrorKind::InvalidInput));
}

}  // namespace
