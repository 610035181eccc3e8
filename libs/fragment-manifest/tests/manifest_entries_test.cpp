#include <gtest/gtest.h>

#include "rix/fragment_manifest/entries.h"
#include "rix/json/json.h"
#include "rix/fragment_manifest/manifest.h"

namespace rix::fragment_manifest {
namespace {

using timestamp::Duration;

TEST(ManifestEntries, FileNameIsTheLastOrdinaryComponent) {
  const struct {
    std::string path;
    std::string name;
  } cases[] = {
      {"/rec/content/segments/segment_007.m4s", "segment_007.m4s"},
      {"segment_001.m4s", "segment_001.m4s"},
      {"dir/segment_002.m4s/", "segment_002.m4s"},
      {"dir/segment_003.m4s/.", "segment_003.m4s"},
      {"dir//segment_004.m4s//./", "segment_004.m4s"},
      {"./segment_005.m4s", "segment_005.m4s"},
      {"dir/..", ""},
      {"/", ""},
      {"/.", ""},
      {".", ""},
      {"./", ""},
      {"", ""},
      {"a/\xFF.m4s", "\xEF\xBF\xBD.m4s"},
      // a 4-byte sequence cut after its third byte is one replacement
      {"a/x\xF0\x9F\x98.m4s", "x\xEF\xBF\xBD.m4s"},
  };
  for (const auto& c : cases) {
    const auto entry = ManifestSegment::from_finished(FinishedSegment{7, c.path, Duration::from_secs(1), 3});
    EXPECT_EQ(entry.path, c.name) << c.path;
    EXPECT_EQ(entry.index, 3U) << c.path;
    EXPECT_TRUE(entry.is_complete) << c.path;
  }
}

TEST(ManifestEntries, DurationIsSecondsPlusNanosecondsOverABillion) {
  const struct {
    Duration d;
    double seconds;
  } cases[] = {{Duration::from_secs_nanos(2, 500'000'000), 2.5},
               {Duration::from_secs_nanos(3, 999'999'999), 3.999999999},
               {Duration::zero(), 0.0}};
  for (const auto& c : cases)
    EXPECT_EQ(ManifestSegment::from_finished(FinishedSegment{{}, "s", c.d, 1}).duration, c.seconds);
}

TEST(ManifestEntries, FileSizeKeyIsLeftOutWhenAbsentAndZeroIsWritten) {
  const std::vector<CompletedSegment> list{{std::nullopt, "/x/segment_001.m4s", Duration::from_secs(1), 1},
                                           {0, "/x/segment_002.m4s", Duration::from_secs(1), 2}};
  const auto entries = to_manifest_segments(list);
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_EQ(*json::to_string(entries[0]),
            "{\n  \"path\": \"segment_001.m4s\",\n  \"index\": 1,\n  \"duration\": 1.0,\n  \"is_complete\": true\n}");
  EXPECT_NE(json::to_string(entries[1])->find("\"file_size\": 0"), std::string::npos);
  EXPECT_EQ(to_manifest_segments(list), entries);  // mapping again gives the same entries
  EXPECT_TRUE(to_manifest_segments({}).empty());
}

}  // namespace
}  // namespace rix::fragment_manifest
