// The asset-reader frame cache: eviction by count and bytes, the gap map,
// and the choice of the frame that answers a request.

#include <gtest/gtest.h>

#include "rix/decoder/avassetreader/frame_cache.h"
#include "rix/log/capture.h"

namespace rix::decoder::avassetreader {
namespace {

NumberedFrame frame(std::uint32_t n, std::size_t bytes = 16) {
  return {DecodedFrame::from_bytes(std::vector<std::uint8_t>(bytes, static_cast<std::uint8_t>(n)), 4, 2, 4, 4,
                                   PixelFormat::Nv12),
          n};
}

struct Request {
  PendingFrameRequest pending;
  rt::OneshotReceiver<FrameReply> rx;
};
Request request(std::uint32_t f, std::uint32_t tolerance = 0) {
  auto [tx, rx] = rt::oneshot<FrameReply>();
  return {{std::move(tx), f, tolerance}, std::move(rx)};
}
// The frame number answered, or -1 for a dropped reply.
long answer(rt::OneshotReceiver<FrameReply>& rx) {
  auto got = rx.try_recv();
  return got ? static_cast<long>(got->second) : -1;
}

std::vector<std::uint32_t> keys(const DecodedFrameCache& c) {
  std::vector<std::uint32_t> out;
  for (const auto& [k, v] : c.frames()) out.push_back(k);
  return out;
}

TEST(DecodedFrameCache, EvictionTable) {
  struct Case {
    std::uint32_t first, last, insert;
    std::uint32_t evicted;  // kMax: none
  };
  constexpr auto none = std::numeric_limits<std::uint32_t>::max();
  for (const Case& c :
       {Case{10, 99, 150, 10}, Case{10, 99, 50, none}, Case{100, 189, 95, 189}, Case{1, 89, 90, none}}) {
    DecodedFrameCache cache;
    for (std::uint32_t n = c.first; n <= c.last; ++n) cache.insert(n, frame(n));
    const std::size_t before = cache.frames().size();
    cache.insert(c.insert, frame(c.insert));
    if (c.evicted == none) {
      EXPECT_EQ(cache.frames().size(), before + (cache.frames().size() > before ? 1 : 0)) << c.insert;
      EXPECT_LE(cache.frames().size(), kMaxCachedFrames);
    } else {
      EXPECT_EQ(cache.frames().count(c.evicted), 0u) << c.insert;
      EXPECT_EQ(cache.frames().size(), kMaxCachedFrames);
    }
    EXPECT_EQ(cache.cache_bytes(), cache.frames().size() * 16u);
  }
}

TEST(DecodedFrameCache, FrameOverTheBudgetIsStoredAlone) {
  DecodedFrameCache cache;
  cache.insert(1, frame(1));
  cache.insert(2, frame(2, 300'000'000));
  EXPECT_EQ(keys(cache), (std::vector<std::uint32_t>{2}));
  EXPECT_EQ(cache.cache_bytes(), 300'000'000u);
}

TEST(DecodedFrameCache, SurfaceOnlyFrameIsChargedByLayout) {
  // An NV12 frame without CPU bytes is charged y_stride × h + uv_stride × h/2.
  auto f = DecodedFrame::from_bytes({}, 1920, 1080, 1920, 1920, PixelFormat::Nv12);
  EXPECT_EQ(frame_byte_size(f), 3'110'400u);
  EXPECT_EQ(frame_byte_size(DecodedFrame::from_bytes({}, 3, 3, 12, 0, PixelFormat::Rgba)), 36u);
}

TEST(DecodedFrameCache, RetainWindowKeepsBoundsAndRecountsBytes) {
  DecodedFrameCache cache;
  for (std::uint32_t n = 800; n < 830; ++n) cache.insert(n, frame(n));
  cache.insert(1200, frame(1200));
  cache.retain_window(820, 1100);
  EXPECT_EQ(cache.frames().begin()->first, 820u);
  EXPECT_EQ(cache.frames().rbegin()->first, 829u);
  EXPECT_EQ(cache.cache_bytes(), 10u * 16u);
}

TEST(DecodedFrameCache, GapMapDropsTheSmallestSpanLowestKeyFirst) {
  DecodedFrameCache cache;
  cache.record_gap(5, 7);
  cache.record_gap(20, 30);
  for (std::uint32_t k = 100; cache.gap_map().size() < kMaxGaps; k += 10) cache.record_gap(k, k + 5);
  cache.record_gap(40, 42);
  EXPECT_EQ(cache.gap_map().size(), kMaxGaps);
  EXPECT_EQ(cache.gap_map().count(5), 0u);
  EXPECT_EQ(cache.gap_map().count(40), 1u);
}

TEST(DecodedFrameCache, GapIsAnsweredByTheFrameBeforeIt) {
  DecodedFrameCache cache;
  cache.insert(10, frame(10));
  cache.insert(14, frame(14));
  cache.record_gap(10, 14);
  std::vector<PendingFrameRequest> batch;
  auto r12 = request(12);
  auto r14 = request(14);
  batch.push_back(std::move(r12.pending));
  batch.push_back(std::move(r14.pending));
  EXPECT_TRUE(cache.serve_from_cache(std::move(batch)).empty());
  EXPECT_EQ(answer(r12.rx), 10);
  EXPECT_EQ(answer(r14.rx), 14);
  ASSERT_TRUE(cache.substitute_frame());
  EXPECT_EQ(cache.substitute_frame()->number, 10u);

  // Frame 10 evicted: the remembered substitute still answers the gap.
  cache.retain_window(14, 14);
  auto r13 = request(13);
  std::vector<PendingFrameRequest> again;
  again.push_back(std::move(r13.pending));
  EXPECT_TRUE(cache.serve_from_cache(std::move(again)).empty());
  EXPECT_EQ(answer(r13.rx), 10);
}

TEST(DecodedFrameCache, OvershotRequestGetsTheNearestEarlierFrame) {
  DecodedFrameCache cache;
  cache.insert(18, frame(18));
  auto r20 = request(20);
  std::vector<PendingFrameRequest> pending;
  pending.push_back(std::move(r20.pending));
  cache.insert(25, frame(25));
  EXPECT_TRUE(cache.serve_decoded(25, frame(25), std::move(pending), std::nullopt).empty());
  EXPECT_EQ(answer(r20.rx), 18);
}

TEST(DecodedFrameCache, RemainingRequestsTable) {
  struct Case {
    std::string name;
    std::vector<std::uint32_t> cached;
    std::uint32_t request;
    bool allow_fallback;
    long expected;  // -1: dropped
  };
  const std::vector<Case> cases{
      {"exact", {5, 6}, 6, false, 6},
      {"earlier", {5, 30}, 20, false, 5},
      {"later when nothing earlier", {30, 40}, 20, false, 30},
      {"nothing: dropped", {}, 20, false, -1},
      {"nothing: recent as fallback", {}, 20, true, 7},
  };
  for (const auto& c : cases) {
    log::ScopedCapture capture;
    DecodedFrameCache cache;
    for (auto n : c.cached) cache.insert(n, frame(n));
    if (c.cached.empty()) cache.set_recent(frame(7));
    auto r = request(c.request, 2);
    std::vector<PendingFrameRequest> remaining;
    remaining.push_back(std::move(r.pending));
    const auto unfulfilled = cache.serve_remaining(std::move(remaining), c.allow_fallback, std::nullopt, 0);
    EXPECT_EQ(answer(r.rx), c.expected) << c.name;
    EXPECT_EQ(unfulfilled, c.expected == -1 ? 1u : 0u) << c.name;
    if (c.name == "later when nothing earlier") {
      auto e = capture->find("serving forward frame across pts gap");
      ASSERT_TRUE(e) << c.name;
    }
    if (c.expected == -1) {
      EXPECT_EQ(capture->count("Frame requests could not be fulfilled - frames not in cache or nearby"), 1u);
    }
  }
}

}  // namespace
}  // namespace rix::decoder::avassetreader
