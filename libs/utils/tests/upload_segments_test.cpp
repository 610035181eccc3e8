#include "rix/utils/upload_segments.h"

#include <gtest/gtest.h>

using namespace rix::utils::upload_segments;

namespace {

constexpr auto V = SegmentTrack::Video;
constexpr auto A = SegmentTrack::Audio;

std::vector<UploadedSegment> segments(std::initializer_list<std::uint32_t> indices) {
  std::vector<UploadedSegment> out;
  for (auto i : indices) out.push_back({i, 1000 + i});
  return out;
}

}  // namespace

TEST(UploadSegmentsTest, NaturalOrderIsTrackThenIndex) {
  EXPECT_LT((UploadSegmentKey{V, 9}), (UploadSegmentKey{A, 1}));
  EXPECT_LT((UploadSegmentKey{A, 1}), (UploadSegmentKey{A, 2}));
}

TEST(UploadSegmentsTest, JsonFormPutsTrackFirst) {
  EXPECT_EQ((UploadSegmentKey{A, 7}).to_json().dump(), R"({"track":"audio","index":7})");
  const std::vector<UploadSegmentKey> keys{{V, 1}, {A, 4294967295u}};
  EXPECT_EQ(to_json(keys).dump(), R"([{"track":"video","index":1},{"track":"audio","index":4294967295}])");
  EXPECT_EQ(to_json(std::span<const UploadSegmentKey>{}).dump(), "[]");
}

TEST(UploadSegmentsTest, BatchOrderIsIndexThenVideoBeforeAudio) {
  std::map<UploadSegmentKey, std::uint8_t> counts;
  const auto video = segments({3, 1});
  const auto audio = segments({2, 1});
  const auto batch = select_prepare_batch(counts, {}, video, audio);
  EXPECT_EQ(batch, (std::vector<UploadSegmentKey>{{V, 1}, {A, 1}, {A, 2}, {V, 3}}));
  for (const auto& key : batch) EXPECT_EQ(counts.at(key), 1);
}

TEST(UploadSegmentsTest, IndexBoundsPreparedAndCountsFilter) {
  struct Case {
    const char* name;
    std::uint32_t index;
    bool prepared;
    std::optional<std::uint8_t> count;
    bool selected;
  };
  const Case cases[] = {
      {"index 0", 0, false, {}, false},
      {"index 1", 1, false, {}, true},
      {"index 50000", 50000, false, {}, true},
      {"index 50001", 50001, false, {}, false},
      {"prepared, no count", 5, true, {}, false},
      {"prepared, count 0", 5, true, 0, false},
      {"count 1", 5, false, 1, true},
      {"count 2", 5, false, 2, false},
  };
  for (const auto& c : cases) {
    std::map<UploadSegmentKey, std::uint8_t> counts;
    if (c.count) counts[{V, c.index}] = *c.count;
    std::set<UploadSegmentKey> prepared;
    if (c.prepared) prepared.insert({V, c.index});
    const auto before = counts;
    const auto video = segments({c.index});
    const auto batch = select_prepare_batch(counts, prepared, video, {});
    EXPECT_EQ(batch.size(), c.selected ? 1u : 0u) << c.name;
    if (c.selected) {
      EXPECT_EQ(counts.at({V, c.index}), c.count.value_or(0) + 1) << c.name;
    } else {
      EXPECT_EQ(counts, before) << c.name;
    }
  }
}

TEST(UploadSegmentsTest, AKeyIsOfferedInAtMostTwoBatches) {
  std::map<UploadSegmentKey, std::uint8_t> counts;
  const auto audio = segments({4});
  EXPECT_EQ(select_prepare_batch(counts, {}, {}, audio).size(), 1u);
  EXPECT_EQ(select_prepare_batch(counts, {}, {}, audio).size(), 1u);
  EXPECT_EQ((counts.at({A, 4})), 2);
  EXPECT_TRUE(select_prepare_batch(counts, {}, {}, audio).empty());
  EXPECT_EQ((counts.at({A, 4})), 2);
}

TEST(UploadSegmentsTest, FortyEligibleKeysGiveTheLowestThirtyTwo) {
  std::vector<UploadedSegment> video, audio;
  for (std::uint32_t i = 20; i >= 1; --i) {  // lists need not be sorted
    video.push_back({i, 0});
    audio.push_back({i, 0});
  }
  std::map<UploadSegmentKey, std::uint8_t> counts;
  const auto first = select_prepare_batch(counts, {}, video, audio);
  ASSERT_EQ(first.size(), 32u);
  EXPECT_EQ(first.front(), (UploadSegmentKey{V, 1}));
  EXPECT_EQ(first[1], (UploadSegmentKey{A, 1}));
  EXPECT_EQ(first.back(), (UploadSegmentKey{A, 16}));
  EXPECT_EQ(counts.size(), 32u);

  // The first batch was offered once, so the next call starts again with the
  // lowest; the 8 dropped keys are still there to be offered.
  const auto second = select_prepare_batch(counts, {}, video, audio);
  EXPECT_EQ(second, first);
  const auto third = select_prepare_batch(counts, {}, video, audio);
  ASSERT_EQ(third.size(), 8u);
  EXPECT_EQ(third.front(), (UploadSegmentKey{V, 17}));
  EXPECT_EQ(third.back(), (UploadSegmentKey{A, 20}));
}

TEST(UploadSegmentsTest, NothingEligibleLeavesCountsUnchanged) {
  std::map<UploadSegmentKey, std::uint8_t> counts{{{V, 3}, 2}};
  EXPECT_TRUE(select_prepare_batch(counts, {}, {}, {}).empty());
  const auto video = segments({0, 3, 60000});
  EXPECT_TRUE(select_prepare_batch(counts, {}, video, {}).empty());
  EXPECT_EQ(counts, (std::map<UploadSegmentKey, std::uint8_t>{{{V, 3}, 2}}));
}
