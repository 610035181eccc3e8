// The recovery lease's drop hands the retirement of a recording's original
// media, with its recovery lock, to a background thread; the upload-lock
// error's texts; the order of recovered segment folders.

#include "rix/recording/recovery/lease.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "../support/log_capture.h"
#include "rix/recording/recovery/segment_order.h"
#include "rix/recording/upload_resume/upload_lock_error.h"
#include "rix/test_support/result.h"
#include "rix/test_support/temp_folder.h"

namespace rix::recording::recovery {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using rix::recording::testing::LogGuard;
using TempDir = rix::testing::TempFolder;

struct Recording {
  TempDir dir;
  fs::path root = dir / "rec.lumivo";
  fs::path originals = root / kOriginalSegmentsFolder;
  fs::path lock_file = root / ".recovery.lock";
  Recording() {
    fs::create_directories(originals / "segment-0");
    std::ofstream(originals / "segment-0" / "display.mp4") << "media";
  }
  RecoveryLease lease(bool with_job = true) {
    auto lock = RecoveryLock::acquire(lock_file);
    EXPECT_TRUE(lock) << lock.error().display();
    std::optional<RetirementJob> job;
    if (with_job) job = RetirementJob{root, originals, "rec"};
    return RecoveryLease(std::move(*lock), std::move(job));
  }
  // Whether someone else could take the lock now.
  bool lock_free() const { return RecoveryLock::acquire(lock_file).has_value(); }
};

bool eventually(const std::function<bool()>& check) {
  for (int i = 0; i < 250; ++i) {
    if (check()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return check();
}

TEST(RecoveryLease, DropRetiresTheOriginalsInTheBackgroundThenUnlocks) {
  Recording rec;
  LogGuard logs;
  { auto lease = rec.lease(); }
  EXPECT_TRUE(eventually([&] { return !fs::exists(rec.originals) && rec.lock_free(); }));
  EXPECT_TRUE(fs::exists(rec.root));
  EXPECT_TRUE(eventually([&] {
    return logs->count(rix::log::Level::Info, "Retired original media after final preparing reader closed.") == 1;
  }));
}

TEST(RecoveryLease, NothingToRetireStartsNoThreadAndUnlocksAtOnce) {
  Recording rec;
  int started = 0;
  const ThreadStarter counting = [&](std::string, std::function<void()> body) -> Status {
    ++started;
    body();
    return {};
  };
  for (const int variant : {0, 1, 2}) {
    auto lease = rec.lease(variant != 0);
    if (variant == 1) lease.set_retain_originals(true);
    if (variant == 2) (void)lease.take_retirement();
    EXPECT_FALSE(rec.lock_free());
    lease.hand_over(counting);
    EXPECT_EQ(started, 0);
    { auto gone = std::move(lease); }
    EXPECT_TRUE(rec.lock_free());
    EXPECT_TRUE(fs::exists(rec.originals));
  }
}

TEST(RecoveryLease, NoWorkerThreadKeepsTheOriginalsAndFreesTheLock) {
  Recording rec;
  LogGuard logs;
  auto lease = rec.lease();
  lease.hand_over([](std::string, std::function<void()>) -> Status { return std::unexpected(os_error(EAGAIN)); });
  EXPECT_EQ(lease.lock().fd(), -1);
  EXPECT_TRUE(rec.lock_free());
  EXPECT_TRUE(fs::exists(rec.originals / "segment-0" / "display.mp4"));
  EXPECT_EQ(logs->count(rix::log::Level::Warn, "Original media retirement worker unavailable; backup retained"), 1u);
}

TEST(RecoveryLease, AForkedChildNeitherRetiresNorUnlocks) {
  Recording rec;
  std::optional<RecoveryLease> lease(rec.lease());
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    bool started = false;
    lease->hand_over([&](std::string, std::function<void()>) -> Status {
      started = true;
      return {};
    });
    lease.reset();
    ::_exit(started ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(fs::exists(rec.originals));
  EXPECT_FALSE(rec.lock_free());  // the parent still holds it
  lease.reset();
  EXPECT_TRUE(eventually([&] { return !fs::exists(rec.originals) && rec.lock_free(); }));
}

TEST(UploadLockError, Display) {
  EXPECT_EQ(upload_resume::UploadLockError::io(os_error(EACCES)).display(), "Permission denied");
  EXPECT_EQ(upload_resume::UploadLockError::held().display(), "Another upload owns this recording");
}

TEST(SegmentOrder, Keys) {
  const std::vector<std::pair<std::string, std::uint32_t>> cases = {
      {"segment-7", 7},
      {"segment-007", 7},
      {"segment-+12", 12},
      {"segment-0", 0},
      {"segment-00000000000000000000000000042", 42},
      {"segment-4294967294", 4294967294u},
      {"segment-4294967295", kUnnumberedSegmentKey},
      {"segment-4294967296", kUnnumberedSegmentKey},
      {"segment-99999999999999999999999", kUnnumberedSegmentKey},
      {"segment--1", kUnnumberedSegmentKey},
      {"segment-", kUnnumberedSegmentKey},
      {"segment-+", kUnnumberedSegmentKey},
      {"segment-++1", kUnnumberedSegmentKey},
      {"segment- 1", kUnnumberedSegmentKey},
      {"segment-1a", kUnnumberedSegmentKey},
      {"Segment-1", kUnnumberedSegmentKey},
      {"old-segment-1", kUnnumberedSegmentKey},
      {"segm", kUnnumberedSegmentKey},
      {std::string("segment-1\xff"), kUnnumberedSegmentKey},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(segment_sort_key(name), key) << name;
}

TEST(SegmentOrder, NumericThenUnnumberedInListingOrder) {
  TempDir dir;
  std::vector<fs::directory_entry> folders;
  for (const char* name : {"segment-10", "notes", "segment-2", "segment-007", "segment-7", "segment-4294967295",
                           "segment-x", "segment-0"}) {
    fs::create_directories(dir / name);
    folders.emplace_back(dir / name);
  }
  order_segment_folders(folders);
  std::vector<std::string> names;
  for (const auto& f : folders) names.push_back(f.path().filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"segment-0", "segment-2", "segment-007", "segment-7", "segment-10",
                                             "notes", "segment-4294967295", "segment-x"}));
}

}  // namespace
}  // namespace rix::recording::recovery
