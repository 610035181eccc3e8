#include "rix/recording/output_pipeline/core/disk_space.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "rix/log/capture.h"
#include "rix/test_support/result.h"
#include "rix/test_support/temp_folder.h"
#include "rix/utils/disk_space.h"

namespace rix::recording {
namespace {

using Status = DiskSpaceMonitor::Status;
using timestamp::Duration;
using timestamp::Instant;

struct FakeVolume {
  std::uint64_t free = 0;
  bool fail = false;
  int probes = 0;
  FreeBytesProbe probe() {
    return [this](const std::filesystem::path&) -> Result<std::uint64_t> {
      ++probes;
      if (fail) return fail_error();
      return free;
    };
  }
  static std::unexpected<Error> fail_error() { return std::unexpected(Error::os("statvfs", EIO)); }
};

TEST(DiskSpaceMonitor, Thresholds) {
  struct Case {
    std::uint64_t free;
    Status want;
  };
  const Case cases[] = {{52'428'800, Status::Exhausted},
                        {52'428'801, Status::Low},
                        {209'715'200, Status::Low},
                        {209'715'201, Status::Normal}};
  for (const auto& c : cases) {
    FakeVolume volume{c.free};
    DiskSpaceMonitor monitor(volume.probe());
    EXPECT_EQ(monitor.poll_at("/x", {}, Instant{}).status, c.want) << c.free;
  }
}

TEST(DiskSpaceMonitor, WarnsOncePerDescentAndStopsAfterExhaustion) {
  log::ScopedCapture logs;
  FakeVolume volume{300'000'000};
  DiskSpaceMonitor monitor(volume.probe());
  SharedHealthSender health;
  auto [tx, rx] = health_channel();
  health.set(tx);
  Instant t{};
  auto step = [&](std::uint64_t free) {
    volume.free = free;
    t = t + Duration::from_secs(2);
    return monitor.poll_at("/rec", health, t).status;
  };
  EXPECT_EQ(step(300'000'000), Status::Normal);
  EXPECT_EQ(step(100'000'000), Status::Low);
  EXPECT_EQ(step(90'000'000), Status::Low);
  EXPECT_EQ(step(300'000'000), Status::Normal);
  EXPECT_EQ(step(100'000'000), Status::Low);
  EXPECT_EQ(logs->count("Disk space low"), 2u);
  EXPECT_EQ(step(1'000), Status::Exhausted);
  const int probes = volume.probes;
  EXPECT_EQ(step(900'000'000), Status::Stopped);
  EXPECT_EQ(volume.probes, probes);
  EXPECT_TRUE(monitor.stopped());
  EXPECT_EQ(logs->count("Disk space exhausted; stopping recording"), 1u);
  std::vector<std::string_view> names;
  while (auto e = rx.try_recv()) names.push_back(e->name());
  EXPECT_EQ(names, (std::vector<std::string_view>{"disk_space_low", "disk_space_low", "disk_space_exhausted"}));
}

TEST(DiskSpaceMonitor, MeasuresAtMostEveryTwoSeconds) {
  FakeVolume volume{1'000'000'000};
  DiskSpaceMonitor monitor(volume.probe());
  const Instant t0{100, 0};
  monitor.poll_at("/x", {}, t0);
  EXPECT_EQ(monitor.poll_at("/x", {}, t0 + Duration::from_millis(1900)).status, Status::Skipped);
  EXPECT_EQ(monitor.poll_at("/x", {}, Instant{99, 0}).status, Status::Skipped);  // clock went back
  EXPECT_EQ(monitor.poll_at("/x", {}, t0 + Duration::from_millis(2000)).status, Status::Normal);
  EXPECT_EQ(volume.probes, 2);
}

TEST(DiskSpaceMonitor, FailedMeasurementIsNormal) {
  FakeVolume volume{0, true};
  DiskSpaceMonitor monitor(volume.probe());
  EXPECT_EQ(monitor.poll_at("/x", {}, Instant{}).status, Status::Normal);
  EXPECT_FALSE(monitor.stopped());
}

TEST(DiskSpacePreflight, FiveHundredMebibytes) {
  FakeVolume volume{524'288'000};
  EXPECT_OK(check_disk_space_to_start("/x", volume.probe()));
  volume.free = 524'287'999;
  EXPECT_THAT(check_disk_space_to_start("/x", volume.probe()),
              IsErrorWithText("Insufficient disk space to start recording: 499MB available, 500MB required"));
  EXPECT_THAT(check_disk_space_to_start("/x", volume.probe()), IsErrorOfKind(ErrorKind::StorageFull));
  volume.fail = true;
  EXPECT_OK(check_disk_space_to_start("/x", volume.probe()));
}

// A real volume filling up: a 300 MiB tmpfs measured with statvfs.
TEST(DiskSpaceMonitor, SmallTmpfsFillsUp) {
  rix::testing::TmpfsMount volume(300u << 20);
  if (!volume.mounted()) GTEST_SKIP() << "mounting a tmpfs needs privileges";
  SharedHealthSender health;
  auto [tx, rx] = health_channel();
  health.set(tx);
  DiskSpaceMonitor monitor;
  const auto out = volume.path() / "segments";
  std::filesystem::create_directories(out);
  Instant t{};
  auto fill_to = [&](std::uint64_t free_wanted, const char* name) {
    auto free = utils::disk_space::free_bytes_for_path(out);
    ASSERT_OK(free);
    const int fd = ::open((out / name).c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::posix_fallocate(fd, 0, static_cast<off_t>(*free - free_wanted)), 0);
    ::close(fd);
  };
  auto poll = [&] {
    t = t + Duration::from_secs(2);
    return monitor.poll_at(out, health, t).status;
  };
  EXPECT_EQ(poll(), Status::Normal);
  EXPECT_THAT(check_disk_space_to_start(out), IsErrorOfKind(ErrorKind::StorageFull));
  fill_to(150u << 20, "a.m4s");
  EXPECT_EQ(poll(), Status::Low);
  EXPECT_EQ(poll(), Status::Low);
  fill_to(40u << 20, "b.m4s");
  EXPECT_EQ(poll(), Status::Exhausted);
  EXPECT_EQ(poll(), Status::Stopped);
  std::vector<std::string_view> names;
  while (auto e = rx.try_recv()) names.push_back(e->name());
  EXPECT_EQ(names, (std::vector<std::string_view>{"disk_space_low", "disk_space_exhausted"}));
}

}  // namespace
}  // namespace rix::recording
