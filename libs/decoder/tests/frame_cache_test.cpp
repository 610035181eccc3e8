#include "rix/decoder/frame_cache.h"

#include <gtest/gtest.h>

#include "rix/decoder/ffmpeg_decoder_thread.h"

namespace rix::decoder {
namespace {

// A raw entry that accounts for width × height × 4 bytes (no pixels needed:
// the budget reads the size only).
CachedFrame entry(std::uint32_t n, int w = 4, int h = 4) {
  media_core::FramePtr f(av_frame_alloc());
  f->format = AV_PIX_FMT_RGBA;
  f->width = w;
  f->height = h;
  return CachedFrame(std::move(f), n);
}

std::vector<std::uint32_t> keys(FrameCache& c) {
  std::vector<std::uint32_t> out;
  for (const auto& [n, e] : c.entries()) out.push_back(n);
  return out;
}

TEST(FrameCache, EvictionFollowsTheDirectionOfPlayback) {
  struct Case {
    const char* what;
    std::uint32_t n, position;
    std::optional<std::uint32_t> last_request;
    std::uint32_t first_kept, last_kept;  // of the 90 after insertion
    std::size_t size;
  };
  // 90 frames 100..189 are cached before each insertion.
  for (const Case c : {
           Case{"forward drops the smallest", 190, 190, 150, 101, 190, 90},
           Case{"backward drops the largest", 99, 99, 150, 99, 188, 90},
           Case{"same position, inside: largest", 150, 150, 150, 100, 189, 90},
           Case{"same position, beyond: smallest", 300, 300, 300, 101, 300, 90},
           Case{"no request yet: everything", 190, 190, std::nullopt, 190, 190, 1},
       }) {
    FrameCache cache;
    for (std::uint32_t n = 100; n < 190; ++n) cache.insert(n, entry(n));
    if (c.n == 150) cache.entries().erase(150);
    if (c.n == 150) cache.insert(190, entry(190));
    cache.insert_with_eviction(c.n, entry(c.n), c.position, c.last_request);
    EXPECT_EQ(cache.size(), c.size) << c.what;
    EXPECT_EQ(cache.entries().begin()->first, c.first_kept) << c.what;
    EXPECT_EQ(cache.entries().rbegin()->first, c.last_kept) << c.what;
    EXPECT_NE(cache.find(c.n), nullptr) << c.what;
  }
}

TEST(FrameCache, ByteBudgetAndOversizedFrame) {
  FrameCache cache;
  // 1080p RGBA: 8,294,400 bytes; 16 fit in 128 MiB, the 17th evicts one.
  for (std::uint32_t n = 0; n < 17; ++n) cache.insert_with_eviction(n, entry(n, 1920, 1080), n, 0);
  EXPECT_EQ(cache.size(), 16u);
  EXPECT_EQ(keys(cache).front(), 1u);
  EXPECT_LE(cache.bytes(), kMaxCacheBytes);
  // 200,000,000 bytes: the cache is emptied and it is kept alone.
  cache.insert_with_eviction(40, entry(40, 10000, 5000), 40, 0);
  EXPECT_EQ(keys(cache), std::vector<std::uint32_t>{40});
}

TEST(GapMap, RecordsSkipsAndDropsTheNarrowest) {
  GapMap gaps;
  gaps.record(10, 11);
  EXPECT_EQ(gaps.size(), 0u);
  gaps.record(10, 14);
  EXPECT_EQ(gaps.containing(12), (std::pair<std::uint32_t, std::uint32_t>{10, 14}));
  EXPECT_EQ(gaps.containing(14), std::nullopt);
  EXPECT_TRUE(gaps.has_gap_starting(10, 13));
  for (std::uint32_t i = 0; i < 64; ++i) gaps.record(100 + i * 10, 100 + i * 10 + 3 + (i == 7 ? 0 : 1));
  EXPECT_EQ(gaps.size(), 64u);
  // The 65th entry pushed out the narrowest gap (span 3 at 170).
  EXPECT_EQ(gaps.gaps().count(170), 0u);
  EXPECT_EQ(gaps.gaps().count(10), 1u);
}

TEST(ReadAhead, EnvironmentValues) {
  struct Case {
    std::optional<std::string_view> value;
    std::uint32_t frames;
  };
  for (const Case c : {Case{std::nullopt, 0}, Case{"", 0}, Case{"abc", 0}, Case{"-5", 0}, Case{"+12", 12},
                       Case{"500", 90}, Case{"12x", 0}, Case{"90", 90}})
    EXPECT_EQ(parse_read_ahead(c.value), c.frames) << (c.value ? *c.value : "unset");
}

TEST(FrameNumbers, DoublePrecisionWithSlack) {
  // Every exact frame time of an hour at 30 and 25 fps gives its own frame.
  for (const double fps : {30.0, 25.0, 60.0, 30000.0 / 1001.0}) {
    for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(3600 * fps); i += 7) {
      const double t = static_cast<double>(i) / fps;
      ASSERT_EQ(frame_at_time(t, fps), i) << fps << " fps, frame " << i;
      ASSERT_EQ(frame_at_pts_seconds(t, fps), i);
    }
  }
  EXPECT_EQ(frame_at_time(-1.0, 30), 0u);
  EXPECT_EQ(frame_at_time(std::nan(""), 30), 0u);
  EXPECT_EQ(frame_at_time(1.999, 30), 59u);
}

}  // namespace
}  // namespace rix::decoder
