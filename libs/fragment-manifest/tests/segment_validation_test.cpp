#include <gtest/gtest.h>

#include "fmp4_fixture.h"
#include "media_fixture.h"
#include "rix/fragment_manifest/validation.h"
#include "rix/test_support/result.h"

namespace rix::fragment_manifest {
namespace {

using namespace media_core::testing;

using timestamp::Duration;

class SegmentValidation : public ::testing::Test {
 protected:
  std::filesystem::path write(const Bytes& bytes) {
    const auto path = dir_.path() / "segment_001.m4s";
    write_file(path, bytes);
    return path;
  }
  TempDir dir_;
};

TEST_F(SegmentValidation, FinishedSegmentGivesItsSizeAndIndexDuration) {
  const Bytes seg = media_segment(180000);
  auto info = validate_segment_media(write(seg));
  ASSERT_OK(info);
  EXPECT_EQ(info->file_size, seg.size());
  EXPECT_EQ(info->duration, Duration::from_secs(2));
}

TEST_F(SegmentValidation, DurationIsTruncatedToWholeNanoseconds) {
  const Bytes moof = box("moof", Bytes(8, 0));
  const Bytes mdat = box("mdat", Bytes(4, 1));
  const auto size = static_cast<std::uint32_t>(moof.size() + mdat.size());
  for (auto [timescale, expected] :
       {std::pair{3U, Duration::from_secs(1)}, std::pair{7U, Duration::from_nanos(428'571'428)}}) {
    auto info = validate_segment_media(write(cat({sidx(1, timescale, {{size, 1}, {0, 2}}), moof, mdat})));
    ASSERT_OK(info);
    EXPECT_EQ(info->duration, expected) << timescale;
  }
}

TEST_F(SegmentValidation, DefectsReportTheFirstOneMet) {
  const Bytes seg = media_segment();
  const Bytes moof = box("moof", Bytes(8, 0));
  const Bytes mdat = box("mdat", Bytes(4, 1));
  const auto covered = static_cast<std::uint32_t>(moof.size() + mdat.size());
  const Bytes cut(seg.begin(), seg.end() - 1);
  Bytes tiny_box = seg;
  Bytes four{0, 0, 0, 4, 'f', 'r', 'e', 'e'};
  tiny_box.insert(tiny_box.end(), four.begin(), four.end());
  Bytes garbage = seg;
  garbage.insert(garbage.end(), 7, 0x11);
  // version 2 with a zero timescale: the timescale is tested first
  Bytes v2 = sidx(0, 90000, {{covered, 1}});
  v2[8] = 2;
  Bytes v2_zero = v2;
  for (std::size_t i = 16; i < 20; ++i) v2_zero[i] = 0;

  const struct {
    const char* name;
    Bytes bytes;
    IoKind kind;
    const char* message;
  } cases[] = {
      {"empty", {}, IoKind::InvalidData, "Fragment media is missing"},
      {"cut one byte short", cut, IoKind::InvalidData, "Segment index references incomplete media"},
      {"second sidx", cat({sidx(0, 90000, {{0, 1}}), seg}), IoKind::InvalidData,
       "Multiple segment indexes in one fragment"},
      {"version 2", cat({v2, moof, mdat}), IoKind::InvalidData, "Unsupported segment index version"},
      {"version 2, timescale 0", cat({v2_zero, moof, mdat}), IoKind::InvalidData, "Segment index timescale is zero"},
      {"no sidx", cat({moof, mdat}), IoKind::InvalidData, "Fragment segment index is missing"},
      {"empty mdat", cat({sidx(0, 90000, {{16, 1}}), moof, box("mdat", {})}), IoKind::InvalidData,
       "Fragment media is missing"},
      {"no moof", cat({sidx(0, 90000, {{12, 1}}), mdat}), IoKind::InvalidData, "Fragment media is missing"},
      {"box of size 4", tiny_box, IoKind::InvalidData, "Invalid fragment box size"},
      {"7 bytes after the last box", garbage, IoKind::InvalidData, "Truncated fragment box header"},
      {"no references", cat({sidx(0, 90000, {}), moof, mdat}), IoKind::InvalidData, "Segment index duration is zero"},
      {"zero durations", cat({sidx(0, 90000, {{covered, 0}}), moof, mdat}), IoKind::InvalidData,
       "Segment index duration is zero"},
      {"nested", cat({sidx(0, 90000, {{covered, 1, true}}), moof, mdat}), IoKind::InvalidData,
       "Nested segment index is unsupported"},
      {"overflow", cat({sidx(1, 90000, {{0x7FFFFFFF, 1}}, UINT64_MAX - 5), moof, mdat}), IoKind::InvalidData,
       "Segment index size overflow"},
      {"sidx cut inside the payload", cat({box("sidx", Bytes{0, 0, 0, 0, 0, 0, 0, 1, 0, 0}), moof, mdat}),
       IoKind::UnexpectedEof, "failed to fill whole buffer"},
      {"64-bit size past the end", Bytes{0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0}, IoKind::UnexpectedEof,
       "failed to fill whole buffer"},
  };
  for (const auto& c : cases) {
    auto info = validate_segment_media(write(c.bytes));
    ASSERT_FALSE(info) << c.name;
    EXPECT_EQ(info.error().kind, c.kind) << c.name;
    EXPECT_EQ(info.error().message, c.message) << c.name;
  }
}

TEST_F(SegmentValidation, SizeZeroBoxRunsToTheEndAndLargeSizesAreRead) {
  const Bytes moof = box("moof", Bytes(8, 0));
  Bytes mdat_to_end{0, 0, 0, 0, 'm', 'd', 'a', 't', 1, 2, 3};
  const auto covered = static_cast<std::uint32_t>(moof.size() + mdat_to_end.size());
  EXPECT_TRUE(validate_segment_media(write(cat({sidx(0, 1000, {{covered, 500}}), moof, mdat_to_end}))));
  const Bytes large_mdat = box("mdat", Bytes(3, 1), true);
  const auto covered2 = static_cast<std::uint32_t>(moof.size() + large_mdat.size());
  EXPECT_TRUE(validate_segment_media(write(cat({sidx(0, 1000, {{covered2, 500}}), moof, large_mdat}))));
}

TEST_F(SegmentValidation, MissingFileAndNulInNameAreInputErrors) {
  auto missing = validate_segment_media(dir_.path() / "segment_009.m4s");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, IoKind::NotFound);
  auto nul = validate_segment_media(std::filesystem::path(std::string("seg\0ment", 8)));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().kind, IoKind::InvalidInput);
  EXPECT_EQ(nul.error().message, "file name contained an unexpected NUL byte");
}

}  // namespace
}  // namespace rix::fragment_manifest
