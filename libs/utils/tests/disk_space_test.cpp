#include "rix/utils/disk_space.h"

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "rix/test_support/temp_folder.h"
#include "rix/test_support/result.h"

namespace fs = std::filesystem;
using namespace rix::utils::disk_space;
using rix::Result;
using rix::testing::TempFolder;
using rix::testing::TmpfsMount;

namespace {

constexpr std::size_t kVolume = 1 << 20;

// Restores TMPDIR (and the working folder) when the test ends.
class ScopedTmpdir {
 public:
  explicit ScopedTmpdir(const fs::path& dir) {
    if (const char* old = ::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  ~ScopedTmpdir() {
    if (old_)
      ::setenv("TMPDIR", old_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }

 private:
  std::optional<std::string> old_;
};

}  // namespace

TEST(FreeBytes, MeasuresTheNearestExistingFolder) {
  TmpfsMount volume(kVolume);
  if (!volume.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  EXPECT_EQ(free_bytes_for_path(volume.path()).value(), kVolume);
  EXPECT_EQ(free_bytes_for_path(volume.path() / "not-yet.mp4").value(), kVolume);
  EXPECT_EQ(free_bytes_for_path(volume.path() / "a/b/c/not-yet.mp4").value(), kVolume);

  volume.folder().write("taken.bin", 256 * 1024);
  EXPECT_EQ(free_bytes_for_path(volume.path() / "a/b").value(), kVolume - 256 * 1024);
}

TEST(FreeBytes, APathWithNothingExistingUsesTheTemporaryFolder) {
  TmpfsMount volume(kVolume);
  if (!volume.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  ScopedTmpdir tmpdir(volume.path());
  TempFolder cwd;
  const fs::path old_cwd = fs::current_path();
  fs::current_path(cwd.path());
  const auto free = free_bytes_for_path("missing-a/missing-b/file.mov");
  fs::current_path(old_cwd);
  EXPECT_EQ(free.value(), kVolume);
}

TEST(FreeBytes, APathWithAZeroByteIsAnError) {
  EXPECT_FALSE(free_bytes_for_path(fs::path(std::string("/tmp/a\0b", 8))));
}

TEST(RecordingStorage, CountsRegularFilesOnly) {
  TempFolder tmp;
  const fs::path rec = tmp / "demo.rix";
  fs::create_directory(rec);
  auto empty = recording_storage(rec);
  ASSERT_OK(empty);
  EXPECT_EQ(empty->recording_bytes, 0u);
  EXPECT_GT(empty->available_bytes, 0u);

  tmp.write("demo.rix/project-config.json", 100);
  tmp.write("demo.rix/content/segments/segment-0/display.mp4", 5000);
  tmp.write("outside.bin", 70000);
  fs::create_symlink(tmp / "outside.bin", rec / "link.bin");
  fs::create_directory_symlink(tmp.path(), rec / "content/loop");
  auto full = recording_storage(rec);
  ASSERT_OK(full);
  EXPECT_EQ(full->recording_bytes, 5100u);
}

TEST(RecordingStorage, AMissingFolderIsAnError) {
  TempFolder tmp;
  EXPECT_FALSE(recording_storage(tmp / "gone"));
  RecordingStorageMonitor monitor;
  EXPECT_FALSE(monitor.sample(tmp / "gone"));
}

TEST(RecordingStorage, ReportsTheVolumesFreeSpace) {
  TmpfsMount volume(kVolume);
  if (!volume.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  volume.folder().write("rec/a.bin", 4096);
  EXPECT_EQ(recording_storage(volume.path() / "rec").value(), (RecordingStorage{kVolume - 4096, 4096}));
}

TEST(SegmentNumber, RecognisesOnlyNumberedMediaSegments) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> number;
  };
  const Case cases[] = {
      {"segment_001.m4s", 1},
      {"segment_+7.m4s", 7},
      {"segment_0.m4s", 0},
      {"segment_18446744073709551615.m4s", 18446744073709551615ull},
      {"segment_18446744073709551616.m4s", std::nullopt},
      {"segment_.m4s", std::nullopt},
      {"segment_-1.m4s", std::nullopt},
      {"segment_1.mp4", std::nullopt},
      {"segment_+.m4s", std::nullopt},
      {"segment_1 .m4s", std::nullopt},
      {"init.mp4", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(segment_number(c.name), c.number) << c.name;
}

namespace {

// The system's listing as a file system that records no entry types in its
// folders gives it: every entry Unknown.
Result<std::vector<ListedEntry>> untyped_folder(const fs::path& folder) {
  auto listed = read_folder(folder);
  if (listed) {
    for (ListedEntry& e : *listed) e.kind = ListedKind::Unknown;
  }
  return listed;
}

}  // namespace

TEST(RecordingStorageMonitor, CountsCompletedSegmentsFromTheCache) {
  const std::pair<const char*, FolderReader> readers[] = {{"typed", read_folder}, {"untyped", untyped_folder}};
  for (const auto& [what, reader] : readers) {
    SCOPED_TRACE(what);
    TempFolder tmp;
    const fs::path seg = tmp / "rec/display";
    for (int i = 1; i <= 5; ++i)
      tmp.write("rec/display/segment_00" + std::to_string(i) + ".m4s", static_cast<std::size_t>(100 * i));
    tmp.write("rec/display/init.mp4", 7);
    tmp.write("rec/display/segment_.m4s", 3);

    RecordingStorageMonitor monitor(reader);
    auto first = monitor.sample(tmp / "rec");
    ASSERT_OK(first);
    EXPECT_EQ(first->recording_bytes, 1500u + 7 + 3);
    const SegmentFolderCache* entry = monitor.cached(seg);
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->has_last);
    EXPECT_EQ(entry->last_index, 4u);
    EXPECT_EQ(entry->bytes, 1000u);
    EXPECT_EQ(monitor.cached(tmp / "rec"), nullptr);  // no segments there

    // Nothing changed: the same total, however often it is asked.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(monitor.sample(tmp / "rec")->recording_bytes, 1500u + 7 + 3);

    // The newest segment grows and another one appears: both are measured.
    tmp.write("rec/display/segment_005.m4s", 900);
    tmp.write("rec/display/segment_006.m4s", 50);
    auto second = monitor.sample(tmp / "rec");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->recording_bytes, 1000u + 900 + 50 + 7 + 3);
    EXPECT_EQ(second->recording_bytes, recording_storage(tmp / "rec")->recording_bytes);
    EXPECT_EQ(monitor.cached(seg)->last_index, 5u);
    EXPECT_EQ(monitor.cached(seg)->bytes, 1900u);

    // Proof that completed segments are no longer measured: one that changes
    // behind the monitor's back keeps its cached size.
    tmp.write("rec/display/segment_002.m4s", 10000);
    EXPECT_EQ(monitor.sample(tmp / "rec")->recording_bytes, 1000u + 900 + 50 + 7 + 3);
  }
}

TEST(RecordingStorageMonitor, SegmentZeroAloneIsNotACompletedSegment) {
  TempFolder tmp;
  tmp.write("rec/segment_0.m4s", 10);
  RecordingStorageMonitor monitor;
  EXPECT_EQ(monitor.sample(tmp / "rec")->recording_bytes, 10u);
  EXPECT_FALSE(monitor.cached(tmp / "rec")->has_last);
  tmp.write("rec/segment_0.m4s", 20);
  EXPECT_EQ(monitor.sample(tmp / "rec")->recording_bytes, 20u);
}

TEST(RecordingStorageMonitor, AFullCacheMeasuresNewFoldersEveryTime) {
  TempFolder tmp;
  for (std::size_t i = 0; i < RecordingStorageMonitor::kMaxCachedFolders; ++i) {
    tmp.write("rec/a/" + std::to_string(i) + "/segment_1.m4s", 1);
  }
  RecordingStorageMonitor monitor;
  ASSERT_TRUE(monitor.sample(tmp / "rec"));
  EXPECT_EQ(monitor.cached_folders(), RecordingStorageMonitor::kMaxCachedFolders);

  tmp.write("rec/b/segment_1.m4s", 10);
  tmp.write("rec/b/segment_2.m4s", 20);
  EXPECT_EQ(monitor.sample(tmp / "rec")->recording_bytes, 256u + 30);
  EXPECT_EQ(monitor.cached(tmp / "rec/b"), nullptr);
  tmp.write("rec/b/segment_1.m4s", 40);
  EXPECT_EQ(monitor.sample(tmp / "rec")->recording_bytes, 256u + 60);
  EXPECT_EQ(monitor.cached_folders(), RecordingStorageMonitor::kMaxCachedFolders);
}
