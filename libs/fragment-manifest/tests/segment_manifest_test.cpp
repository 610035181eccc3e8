#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fmp4_fixture.h"
#include "media_fixture.h"
#include "rix/fragment_manifest/manifest.h"

namespace rix::fragment_manifest {
namespace {

using namespace media_core::testing;

using timestamp::Duration;

const CodecInfo kCodec{320, 240, 30, 1, 1, 30, "NV12"};

TEST(SegmentManifest, SegmentFileNames) {
  EXPECT_EQ(segment_file_name(1), "segment_001.m4s");
  EXPECT_EQ(segment_file_name(7), "segment_007.m4s");
  EXPECT_EQ(segment_file_name(42), "segment_042.m4s");
  EXPECT_EQ(segment_file_name(1000), "segment_1000.m4s");
}

TEST(SegmentManifest, InProgressFormBeforeAnySegmentIsThePlaceholderOfSegmentOne) {
  TempDir dir;
  const auto path = dir.path() / "manifest.json";
  ASSERT_TRUE(write_manifest(path, in_progress_manifest(kVideoManifest, kCodec, {}, 1)));
  EXPECT_EQ(read_text(path),
            R"({
  "version": 5,
  "type": "m4s_segments",
  "init_segment": "init.mp4",
  "codec_info": {
    "width": 320,
    "height": 240,
    "frame_rate_num": 30,
    "frame_rate_den": 1,
    "time_base_num": 1,
    "time_base_den": 30,
    "pixel_format": "NV12"
  },
  "segments": [
    {
      "path": "segment_001.m4s",
      "index": 1,
      "duration": 0.0,
      "is_complete": false
    }
  ],
  "is_complete": false
})");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "manifest.json.tmp"));
}

TEST(SegmentManifest, PublishedSegmentsThenPlaceholderAndTheFinalForm) {
  TempDir dir;
  const auto path = dir.path() / "manifest.json";
  const std::vector<CompletedSegment> done{
      {1200, dir.path() / "segment_002.m4s", Duration::from_secs_nanos(1, 500'000'000), 2},
      {1000, dir.path() / "segment_001.m4s", Duration::from_secs(2), 1}};
  ASSERT_TRUE(write_manifest(path, in_progress_manifest(kAudioManifest, std::nullopt, done, 3)));
  EXPECT_EQ(read_text(path),
            R"({
  "version": 2,
  "type": "m4s_audio_segments",
  "init_segment": "init.mp4",
  "segments": [
    {
      "path": "segment_002.m4s",
      "index": 2,
      "duration": 1.5,
      "is_complete": true,
      "file_size": 1200
    },
    {
      "path": "segment_001.m4s",
      "index": 1,
      "duration": 2.0,
      "is_complete": true,
      "file_size": 1000
    },
    {
      "path": "segment_003.m4s",
      "index": 3,
      "duration": 0.0,
      "is_complete": false
    }
  ],
  "is_complete": false
})");
  ASSERT_TRUE(write_manifest(path, final_manifest(kAudioManifest, std::nullopt, done)));
  EXPECT_EQ(read_text(path),
            R"({
  "version": 2,
  "type": "m4s_audio_segments",
  "init_segment": "init.mp4",
  "segments": [
    {
      "path": "segment_001.m4s",
      "index": 1,
      "duration": 2.0,
      "is_complete": true,
      "file_size": 1000
    },
    {
      "path": "segment_002.m4s",
      "index": 2,
      "duration": 1.5,
      "is_complete": true,
      "file_size": 1200
    }
  ],
  "total_duration": 3.5,
  "is_complete": true
})");
  // read back as recovery does
  auto back = read_manifest(read_text(path));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, final_manifest(kAudioManifest, std::nullopt, done));
}

TEST(SegmentManifest, FinalFormWithoutSegmentsAndExactTotal) {
  const auto empty = final_manifest(kVideoManifest, kCodec, {});
  EXPECT_NE(manifest_text(empty)->find("\"segments\": [],\n  \"total_duration\": 0.0,\n  \"is_complete\": true\n}"),
            std::string::npos);
  // nanoseconds are summed exactly before the one conversion to seconds
  std::vector<CompletedSegment> thirds;
  for (std::uint32_t i = 1; i <= 3; ++i) thirds.push_back({1, "s", Duration::from_nanos(333'333'334), i});
  EXPECT_EQ(*final_manifest(kVideoManifest, kCodec, thirds).total_duration, 1.000000002);
}

TEST(SegmentManifest, FailedWriteKeepsTheOldManifest) {
  TempDir dir;
  const auto path = dir.path() / "manifest.json";
  ASSERT_TRUE(write_manifest(path, in_progress_manifest(kVideoManifest, kCodec, {}, 1)));
  const std::string before = read_text(path);
  // the temporary name is taken by a folder: creating the file fails
  std::filesystem::create_directory(dir.path() / "manifest.json.tmp");
  auto r = write_manifest(path, final_manifest(kVideoManifest, kCodec, {}));
  ASSERT_FALSE(r);
  EXPECT_EQ(read_text(path), before);
}

}  // namespace
}  // namespace rix::fragment_manifest
