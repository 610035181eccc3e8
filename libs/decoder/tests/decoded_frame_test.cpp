#include "rix/decoder/decoded_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <thread>

namespace rix::decoder {
namespace {

std::vector<std::uint8_t> ramp(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  std::iota(v.begin(), v.end(), std::uint8_t{0});
  return v;
}

// An NV12 buffer in memory standing in for a decoder's retained output; it
// counts its releases so the tests can see the holder's one release.
class MemoryPixelBuffer final : public PixelBuffer {
 public:
  MemoryPixelBuffer(std::uint32_t w, std::uint32_t h, std::atomic<int>* releases, bool lockable = true)
      : w_(w), h_(h), releases_(releases), lockable_(lockable) {
    planes_[0] = ramp(std::size_t{w} * h);
    planes_[1].assign(std::size_t{w} * ((h + 1) / 2), 0x80);
  }
  ~MemoryPixelBuffer() override { releases_->fetch_add(1); }
  std::uint32_t pixel_format_type() const override { return format_; }
  bool has_surface() const override { return true; }
  std::uint32_t width() const override { return w_; }
  std::uint32_t height() const override { return h_; }
  std::size_t plane_count() const override { return 2; }
  std::size_t bytes_per_row(std::size_t) const override { return w_; }
  std::size_t plane_height(std::size_t p) const override { return p == 0 ? h_ : (h_ + 1) / 2; }
  bool lock_base_address_read_only() override { return lockable_; }
  void unlock_base_address_read_only() override {}
  const std::uint8_t* plane_base_address(std::size_t p) const override { return planes_[p].data(); }
  std::uint32_t format_ = kPixelFormat420v;

 private:
  std::uint32_t w_, h_;
  std::atomic<int>* releases_;
  bool lockable_;
  std::vector<std::uint8_t> planes_[2];
};

TEST(DecodedFrame, RgbaHasNoPlanes) {
  const auto f = DecodedFrame::from_bytes(ramp(16), 2, 2, 8, 0, PixelFormat::Rgba);
  EXPECT_FALSE(f.y_plane());
  EXPECT_FALSE(f.uv_plane());
  EXPECT_FALSE(f.u_plane());
  EXPECT_FALSE(f.v_plane());
  EXPECT_EQ(f.cpu_data().size(), 16u);
  EXPECT_FALSE(f.is_zero_copy());
}

TEST(DecodedFrame, Nv12OnlyLumaGivesEmptyChroma) {
  const auto f = DecodedFrame::from_bytes(ramp(4 * 4), 4, 4, 4, 4, PixelFormat::Nv12);
  ASSERT_TRUE(f.y_plane());
  EXPECT_EQ(f.y_plane()->size(), 16u);
  ASSERT_TRUE(f.uv_plane());
  EXPECT_TRUE(f.uv_plane()->empty());
  EXPECT_FALSE(f.u_plane());
  EXPECT_FALSE(f.v_plane());
}

// An odd height keeps the chroma of its last row: U holds ⌈h/2⌉ rows, so V
// starts where the producer put it rather than one row early.
TEST(DecodedFrame, OddHeightYuv420pSplitsChromaAtRoundedUpRows) {
  const std::uint32_t w = 8, h = 1081, cw = 4, ch = 541;
  std::vector<std::uint8_t> bytes(std::size_t{w} * h, 16);
  bytes.insert(bytes.end(), std::size_t{cw} * ch, 1);  // U
  bytes.insert(bytes.end(), std::size_t{cw} * ch, 2);  // V
  const auto f = DecodedFrame::from_bytes(bytes, w, h, w, cw, PixelFormat::Yuv420p);
  const auto u = f.u_plane();
  const auto v = f.v_plane();
  ASSERT_TRUE(u && v);
  EXPECT_EQ(u->size(), std::size_t{cw} * ch);
  EXPECT_EQ(v->size(), std::size_t{cw} * ch);
  EXPECT_EQ(std::count(u->begin(), u->end(), 1), std::ptrdiff_t{cw} * ch);
  EXPECT_EQ(std::count(v->begin(), v->end(), 2), std::ptrdiff_t{cw} * ch);
}

TEST(DecodedFrame, OverflowAndShortBuffersGiveNothing) {
  struct Case {
    std::uint32_t y_stride, height, data;
    PixelFormat format;
  };
  for (const Case c : {Case{70000, 70000, 64, PixelFormat::Nv12}, Case{70000, 70000, 64, PixelFormat::Yuv420p},
                       Case{8, 8, 63, PixelFormat::Nv12}, Case{8, 8, 63, PixelFormat::Yuv420p}}) {
    const auto f = DecodedFrame::from_bytes(ramp(c.data), c.y_stride, c.height, c.y_stride, c.y_stride / 2, c.format);
    EXPECT_FALSE(f.y_plane());
    EXPECT_FALSE(f.uv_plane());
    EXPECT_FALSE(f.u_plane());
    EXPECT_FALSE(f.v_plane());
  }
}

TEST(DecodedFrame, ColourTagsDefaultToBt601LimitedAndTravelWithClones) {
  const auto f = DecodedFrame::from_bytes(ramp(24), 4, 4, 4, 4, PixelFormat::Nv12);
  EXPECT_EQ(f.colour(), (ColourTags{YuvMatrix::Bt601, YuvRange::Limited}));
  const auto g = f.with_colour({YuvMatrix::Bt709, YuvRange::Full});
  EXPECT_EQ(g.colour(), (ColourTags{YuvMatrix::Bt709, YuvRange::Full}));
  EXPECT_EQ(g.data(), f.data());
}

TEST(DecodedFrame, ClonesShareBytes) {
  const auto f = DecodedFrame::from_bytes(ramp(24), 4, 4, 4, 4, PixelFormat::Nv12);
  const DecodedFrame g = f;  // NOLINT(performance-unnecessary-copy-initialization)
  EXPECT_EQ(f.data(), g.data());
  EXPECT_EQ(f.cpu_data().data(), g.cpu_data().data());
}

TEST(DecodedFrame, ZeroCopyIsCopiedOnceAcrossClonesAndThreads) {
  std::atomic<int> releases{0};
  auto made = DecodedFrame::from_surface(std::make_unique<MemoryPixelBuffer>(6, 5, &releases));
  ASSERT_TRUE(made);
  const DecodedFrame f = *made;
  EXPECT_TRUE(f.is_zero_copy());
  EXPECT_EQ(f.format(), PixelFormat::Nv12);
  EXPECT_EQ(f.y_stride(), 6u);
  std::vector<DecodedFrame> clones(4, f);
  std::vector<const std::uint8_t*> seen(clones.size());
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < clones.size(); ++i)
      threads.emplace_back([&, i] { seen[i] = clones[i].y_plane()->data(); });
  }
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_EQ(releases.load(), 1);
  EXPECT_FALSE(f.surface()->has_pixel_buffer());
  EXPECT_FALSE(f.surface()->with_pixel_buffer([](PixelBuffer&) {}));
  ASSERT_TRUE(f.y_plane());
  EXPECT_EQ(f.y_plane()->size(), 30u);
  EXPECT_EQ((*f.y_plane())[7], 7);
  ASSERT_TRUE(f.uv_plane());
  EXPECT_EQ(f.uv_plane()->size(), 18u);
}

TEST(DecodedFrame, ZeroCopyNeverCopiedReleasesOnceOnLastDrop) {
  std::atomic<int> releases{0};
  {
    auto f = DecodedFrame::from_surface(std::make_unique<MemoryPixelBuffer>(4, 4, &releases));
    ASSERT_TRUE(f);
    const DecodedFrame g = *f;
    EXPECT_TRUE(g.surface()->with_pixel_buffer([](PixelBuffer& pb) { EXPECT_EQ(pb.width(), 4u); }));
    EXPECT_EQ(releases.load(), 0);
  }
  EXPECT_EQ(releases.load(), 1);
}

TEST(DecodedFrame, UnlockableBufferCopiesToEmptyAndWrongTypeIsRefused) {
  std::atomic<int> releases{0};
  auto f = DecodedFrame::from_surface(std::make_unique<MemoryPixelBuffer>(4, 4, &releases, false));
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->cpu_data().empty());
  EXPECT_FALSE(f->y_plane());
  EXPECT_EQ(releases.load(), 1);

  auto bgra = std::make_unique<MemoryPixelBuffer>(4, 4, &releases);
  bgra->format_ = 0x42475241;  // 'BGRA'
  EXPECT_FALSE(DecodedFrame::from_surface(std::move(bgra)));
  EXPECT_EQ(releases.load(), 2);
}

}  // namespace
}  // namespace rix::decoder
