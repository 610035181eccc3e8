// Reader slots by video duration, the choice of a slot for a time, and the
// scrub detector's verdicts.

#include <cmath>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rix/decoder/avassetreader/multi_position.h"

namespace rix::decoder::multi_position {
namespace {

using namespace std::chrono_literals;
using video_decode::KeyframeIndex;

std::vector<float> positions(const DecoderPoolManager& m) {
  std::vector<float> out;
  for (const auto& d : m.decoders()) out.push_back(d.position);
  return out;
}

TEST(DecoderPoolManager, SizeAndThresholdFollowTheDuration) {
  struct Case {
    double duration;
    std::size_t size;
    float threshold;
  };
  for (const Case& c : {Case{2700, 8, 10.0f}, Case{1800, 8, 10.0f}, Case{900, 7, 7.0f}, Case{600, 7, 7.0f},
                        Case{120, 5, 5.0f}, Case{std::nan(""), 5, 5.0f}}) {
    DecoderPoolManager m({{}, nullptr, c.duration, 30});
    EXPECT_EQ(m.optimal_pool_size(), c.size) << c.duration;
    EXPECT_EQ(m.reposition_threshold(), c.threshold) << c.duration;
  }
}

TEST(DecoderPoolManager, SlotsWithoutIndexAreEvenlySpreadOrOneAtZero) {
  EXPECT_THAT(positions(DecoderPoolManager({{}, nullptr, 100.0, 30})),
              ::testing::Pointwise(::testing::FloatEq(), std::vector<float>{0, 20, 40, 60, 80}));
  EXPECT_EQ(positions(DecoderPoolManager({{}, nullptr, 0.0, 30})), (std::vector<float>{0}));
}

TEST(DecoderPoolManager, SlotsWithIndexSitOnKeyframes) {
  auto index = std::make_shared<KeyframeIndex>();
  index->keyframes = {{0, 0.0}, {60, 2.0}, {120, 4.0}};
  EXPECT_EQ(positions(DecoderPoolManager({{}, index, 100.0, 30})), (std::vector<float>{0, 2, 4}));
  auto empty = std::make_shared<KeyframeIndex>();
  EXPECT_EQ(positions(DecoderPoolManager({{}, empty, 100.0, 30})), (std::vector<float>{0}));
}

TEST(KeyframeIndex, StrategicPositions) {
  KeyframeIndex index;
  for (std::uint32_t i = 0; i < 100; ++i) index.keyframes.push_back({i * 30, i * 1.0});
  EXPECT_EQ(index.get_strategic_positions(5), (std::vector<double>{0, 25, 50, 74, 99}));
  EXPECT_EQ(index.get_strategic_positions(1), (std::vector<double>{0}));
  EXPECT_EQ(index.get_strategic_positions(0), (std::vector<double>{0}));
  EXPECT_EQ(index.get_strategic_positions(200).size(), 100u);
  EXPECT_EQ(KeyframeIndex{}.get_strategic_positions(4), (std::vector<double>{0}));
}

TEST(KeyframeIndex, KeyframeAtOrBefore) {
  KeyframeIndex index;
  index.fps = 30;
  index.keyframes = {{30, 1.0}, {90, 3.0}};
  EXPECT_EQ(index.keyframe_time_at_or_before(0.2), 1.0);         // before the first
  EXPECT_EQ(index.keyframe_time_at_or_before(3.0), 3.0);         // on a keyframe
  EXPECT_EQ(index.keyframe_time_at_or_before(3.0 - 1e-7), 3.0);  // a hair below, within 10⁻⁴ frame
  EXPECT_EQ(index.keyframe_time_at_or_before(2.99), 1.0);        // between
  EXPECT_EQ(index.keyframe_time_at_or_before(std::nan("")), 1.0);
}

TEST(DecoderPoolManager, ChoosesReuseThenUnusedThenLeastRecentlyUsed) {
  const auto t0 = Clock::now();
  DecoderPoolManager m({{}, nullptr, 0.0, 30}, t0);
  m.decoders() = {{t0, 0, 0, 0.0f}, {t0, 1, 0, 20.0f}};
  auto c = m.find_best_decoder_for_time_with_reuse_threshold(2, 21.0f, 5.0f, t0 + 1s);
  EXPECT_EQ(c.decoder_id, 1u);
  EXPECT_FLOAT_EQ(c.distance, 1.0f);
  EXPECT_FALSE(c.needs_reset);
  EXPECT_EQ(m.decoders()[1].use_count, 1u);

  // 19 s: slot 0 is 19 s behind, slot 1 ahead: the never-chosen slot 0.
  c = m.find_best_decoder_for_time_with_reuse_threshold(2, 19.0f, 5.0f, t0 + 2s);
  EXPECT_EQ(c.decoder_id, 0u);
  EXPECT_TRUE(c.needs_reset);
  // Both chosen now: the least recently used (slot 1, at t0+1s).
  c = m.find_best_decoder_for_time_with_reuse_threshold(2, 19.0f, 5.0f, t0 + 3s);
  EXPECT_EQ(c.decoder_id, 1u);
  EXPECT_TRUE(c.needs_reset);

  c = m.find_best_decoder_for_time_with_reuse_threshold(0, 3.0f, 5.0f, t0);
  EXPECT_EQ(c.decoder_id, 0u);
  EXPECT_TRUE(c.needs_reset);

  // While scrubbing (0.5 s), a slot 0.6 s behind is not reused.
  m.decoders() = {{t0, 0, 1, 10.0f}};
  EXPECT_TRUE(m.find_best_decoder_for_time_with_reuse_threshold(1, 10.6f, 0.5f, t0).needs_reset);
  EXPECT_FALSE(m.find_best_decoder_for_time_with_reuse_threshold(1, 10.4f, 0.5f, t0).needs_reset);
}

TEST(ScrubDetector, Verdicts) {
  const auto t0 = Clock::now();
  ScrubDetector d(t0);
  EXPECT_FALSE(d.record_request(0, t0));
  EXPECT_FALSE(d.record_request(1, t0 + 10ms));
  EXPECT_FALSE(d.record_request(2, t0 + 20ms));
  EXPECT_TRUE(d.record_request(100, t0 + 30ms));
  EXPECT_TRUE(d.record_request(103, t0 + 80ms));    // delta 3 within 100 ms: verdict stands
  EXPECT_FALSE(d.record_request(106, t0 + 230ms));  // delta 3 after 150 ms: playback
  ScrubDetector fresh(t0);
  EXPECT_TRUE(fresh.record_request(10, t0));       // a jump of 10 from frame 0
  EXPECT_TRUE(fresh.record_request(14, t0 - 1s));  // clock went back: elapsed 0, delta 4 keeps it
}

}  // namespace
}  // namespace rix::decoder::multi_position
