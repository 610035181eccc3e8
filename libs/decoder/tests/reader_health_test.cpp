// Reader health after decode passes: empty passes, the end-of-video
// tolerance, failed resets, the 11-second stall rule and recreation in place.

#include <gtest/gtest.h>

#include "reader_fixture.h"
#include "rix/decoder/avassetreader/reader_pool.h"
#include "rix/log/capture.h"
#include "rix/test_support/result.h"

namespace rix::decoder::avassetreader {
namespace {

using namespace rix::decoder::testing;
using namespace std::chrono_literals;

TEST(ReaderHealth, VerdictTable) {
  struct Case {
    std::string name;
    HealthFacts facts;
    bool unhealthy;
  };
  const std::vector<Case> cases{
      {"eof tolerance: 14 empty is fine", {true, 300, 290, 14, 0, 10, 0s}, false},
      {"eof tolerance: 15 empty", {true, 300, 290, 15, 0, 10, 0s}, true},
      {"tail without eof: 10 errors", {false, 300, 250, 1, 10, 10, 0s}, true},
      {"tail without eof: 5 empty is fine", {false, 300, 250, 5, 0, 10, 0s}, false},
      {"far from end: 5 empty", {false, 300, 100, 5, 0, 10, 0s}, true},
      {"far from end: 4 empty is fine", {false, 300, 100, 4, 0, 10, 0s}, false},
      {"far from end: stalled 11 s", {false, 300, 100, 1, 0, 10, 11s}, true},
      {"stall without any frame is fine", {false, 300, 100, 1, 0, 0, 11s}, false},
      {"no estimate: last row", {false, 0, 100, 5, 0, 0, 0s}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_unhealthy(c.facts), c.unhealthy) << c.name;
}

class PoolHealth : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ =
        make_video(dir_, "v.mp4", "testsrc2=size=160x120:rate=30:duration=10", "-c:v libx264 -pix_fmt yuv420p -g 30");
    options_.permits = std::make_shared<ReaderPermits>(4);
    options_.faults = faults_;
    ASSERT_OK_AND_ASSIGN(auto pool, ReaderPool::open(path_, index_, options_));
    pool_.emplace(std::move(pool));
    ASSERT_EQ(pool_->total_frames_estimate(), 300u);
  }
  // One pass that read nothing while the request for `frame` waited.
  void empty_pass(std::uint32_t frame, Clock::time_point now = Clock::now()) {
    pool_->record_pass(PassFacts{}, DecodeWindow{}, BatchFacts{frame, frame, frame / 30.0, frame}, true, cache_, now);
  }
  rix::testing::TempFolder dir_;
  std::filesystem::path path_;
  std::shared_ptr<const video_decode::KeyframeIndex> index_;
  std::shared_ptr<video_decode::ReaderFaults> faults_ = std::make_shared<video_decode::ReaderFaults>();
  ReaderOptions options_;
  std::optional<ReaderPool> pool_;
  DecodedFrameCache cache_;
};

NumberedFrame small(std::uint32_t n) {
  return {DecodedFrame::from_bytes(std::vector<std::uint8_t>(8), 2, 2, 2, 2, PixelFormat::Nv12), n};
}

TEST_F(PoolHealth, EndOfVideoToleranceThenRecreationAfterFifteenEmptyPasses) {
  for (std::uint32_t n = 200; n < 290; ++n) cache_.insert(n, small(n));
  log::ScopedCapture capture;
  for (int i = 1; i <= 14; ++i) empty_pass(290);
  EXPECT_EQ(capture->count("Decoder reached video tail while using EOF tolerance"), 14u);
  EXPECT_EQ(capture->count("Decoder reached EOF - will use cached frames for remaining requests"), 1u);
  EXPECT_TRUE(pool_->decoders()[0].reached_eof);
  EXPECT_EQ(capture->count("Recreating decoder instance due to poor health"), 0u);
  empty_pass(290);
  EXPECT_EQ(capture->count("Recreating decoder instance due to poor health"), 1u);
  EXPECT_EQ(pool_->decoders()[0].consecutive_empty, 0u);
  EXPECT_FALSE(pool_->decoders()[0].reached_eof);
}

TEST_F(PoolHealth, FarFromTheEndTheFifthEmptyPassRecreatesAtTheRequestedTime) {
  log::ScopedCapture capture;
  for (int i = 1; i <= 4; ++i) empty_pass(100);
  EXPECT_EQ(capture->count("No frames decoded from video - decoder iterator returned no frames"), 4u);
  EXPECT_EQ(capture->count("Recreating decoder instance due to poor health"), 0u);
  empty_pass(100);
  EXPECT_EQ(capture->count("Recreating decoder instance due to poor health"), 1u);
  // 100 / 30 s starts at the keyframe before it, and the slot follows.
  EXPECT_DOUBLE_EQ(pool_->decoders()[0].decoder.start_time(), 3.0);
  EXPECT_FLOAT_EQ(pool_->manager().decoders()[0].position, 3.0f);
}

TEST_F(PoolHealth, PassWithSamplesClearsTheCounters) {
  empty_pass(100);
  empty_pass(100);
  PassFacts good;
  good.frames_iterated = 3;
  pool_->record_pass(good, DecodeWindow{}, BatchFacts{100, 100, 100 / 30.0, 100}, false, cache_);
  EXPECT_EQ(pool_->decoders()[0].consecutive_empty, 0u);
  EXPECT_EQ(pool_->decoders()[0].frames_decoded, 3u);
}

TEST_F(PoolHealth, StalledReaderIsRecreatedAtItsNextEmptyPass) {
  PassFacts good;
  good.frames_iterated = 1;
  const auto t0 = Clock::now();
  pool_->record_pass(good, DecodeWindow{}, BatchFacts{10, 10, 10 / 30.0, 10}, false, cache_, t0);
  log::ScopedCapture capture;
  empty_pass(100, t0 + 11s);
  EXPECT_EQ(capture->count("Recreating decoder instance due to poor health"), 1u);
}

TEST_F(PoolHealth, FailedRecreationKeepsTheReaderAndItsCounters) {
  faults_->on_open = []() -> std::optional<std::string> { return "injected open failure"; };
  log::ScopedCapture capture;
  for (int i = 1; i <= 5; ++i) empty_pass(100);
  EXPECT_EQ(capture->count("Failed to recreate unhealthy decoder"), 1u);
  EXPECT_EQ(pool_->decoders()[0].consecutive_empty, 5u);
  // Failed resets are counted, and more than nine make the reader unhealthy.
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(pool_->decoders()[0].reset(1.0));
  EXPECT_EQ(pool_->decoders()[0].consecutive_errors, 10u);
  EXPECT_EQ(capture->count("Failed to reset decoder, marking as invalid"), 10u);
}

}  // namespace
}  // namespace rix::decoder::avassetreader
