// NV12 output on lavapipe: the GPU path gives the CPU conversion's bytes
// (every colour space, odd sizes), both paths hand frames out in order with
// the last one taken at the end, and the frame vectors are recycled.
#include "rix/rendering/nv12_output.h"

#include <cstdlib>
#include <random>

#include "gpu_fixture.h"

namespace rix::rendering {
namespace {

using gpu::testing::GpuTest;

std::vector<std::uint8_t> rgba_noise(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> v(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(rng());
  return v;
}

struct Case {
  YuvColorSpace space;
  std::uint32_t width;
  std::uint32_t height;
};

class Nv12Test : public GpuTest {
 protected:
  // "Renders" frame n: noise seeded by n in the session's finished texture.
  gpu::CommandEncoder render(RenderSession& session, std::uint32_t w, std::uint32_t h, std::uint32_t n) {
    EXPECT_OK(session.update_texture_size(*device, w, h));
    const auto pixels = rgba_noise(w, h, n);
    EXPECT_OK(device->queue().write_texture(session.target(), std::as_bytes(std::span(pixels)), w * 4));
    session.flip();
    return device->create_command_encoder("frame");
  }
  std::vector<std::uint8_t> cpu(std::uint32_t w, std::uint32_t h, std::uint32_t n, YuvColorSpace space) {
    std::vector<std::uint8_t> out;
    EXPECT_TRUE(convert_rgba_to_nv12(rgba_noise(w, h, n), w, h, w * 4, space, out).has_value());
    return out;
  }
};

// The frame's planes in the tight layout, whatever its strides.
std::vector<std::uint8_t> tight(const Nv12RenderedFrame& f) {
  const Nv12Layout t = Nv12Layout::of(f.layout.width, f.layout.height);
  std::vector<std::uint8_t> out(t.size());
  const auto& in = f.data->bytes();
  EXPECT_GE(in.size(), f.layout.size());
  for (std::uint32_t y = 0; y < t.height; ++y) {
    std::memcpy(out.data() + std::size_t{y} * t.y_stride, in.data() + std::size_t{y} * f.layout.y_stride, t.width);
  }
  const std::size_t uv_in = std::size_t{f.layout.y_stride} * t.height;
  const std::size_t uv_out = std::size_t{t.y_stride} * t.height;
  for (std::uint32_t y = 0; y < t.uv_rows; ++y) {
    std::memcpy(out.data() + uv_out + std::size_t{y} * t.uv_stride,
                in.data() + uv_in + std::size_t{y} * f.layout.uv_stride, t.uv_stride);
  }
  return out;
}

class Nv12SpacesTest : public Nv12Test, public ::testing::WithParamInterface<Case> {};

TEST_P(Nv12SpacesTest, GpuGivesTheCpuBytes) {
  const Case c = GetParam();
  ASSERT_OK_AND_ASSIGN(auto session, RenderSession::create(*device, c.width, c.height));
  ASSERT_OK_AND_ASSIGN(auto converter, RgbaToNv12Converter::create(*device));
  auto first = finish_nv12_frame(Nv12Path::Gpu, converter, session, *device, {c.width, c.height, 7, 30}, c.space,
                                 render(session, c.width, c.height, 7), nullptr);
  ASSERT_TRUE(first.has_value()) << first.error().display();
  EXPECT_FALSE(first->has_value());
  auto out = take_pending_nv12(Nv12Path::Gpu, converter, session, *device, c.space, nullptr);
  ASSERT_TRUE(out.has_value() && out->has_value());
  const auto& frame = **out;
  EXPECT_EQ(frame.layout.uv_rows, (c.height + 1) / 2);
  EXPECT_EQ(frame.frame_number, 7U);
  EXPECT_EQ(frame.layout.y_stride % 4, 0U);
  EXPECT_EQ(frame.layout.uv_stride % 4, 0U);
  EXPECT_EQ(tight(frame), cpu(c.width, c.height, 7, c.space));
}

constexpr YuvColorSpace k601L{YuvMatrix::Bt601, YuvRange::Limited};
constexpr YuvColorSpace k601F{YuvMatrix::Bt601, YuvRange::Full};
constexpr YuvColorSpace k709L{YuvMatrix::Bt709, YuvRange::Limited};
constexpr YuvColorSpace k709F{YuvMatrix::Bt709, YuvRange::Full};

INSTANTIATE_TEST_SUITE_P(Spaces, Nv12SpacesTest,
                         ::testing::Values(Case{k601L, 320, 180}, Case{k709L, 320, 180}, Case{k601F, 33, 17},
                                           Case{k709F, 1, 1}, Case{k709L, 1366, 3}, Case{k601L, 5, 1081}));

class Nv12PathsTest : public Nv12Test, public ::testing::WithParamInterface<Nv12Path> {};

TEST_P(Nv12PathsTest, FramesComeOutInOrderNoneLost) {
  auto pool = Nv12BufferPool::create(6);
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{64, 36}, {64, 36}, {129, 71}, {31, 9}, {64, 36}};
  ASSERT_OK_AND_ASSIGN(auto session, RenderSession::create(*device, 64, 36));
  ASSERT_OK_AND_ASSIGN(auto converter, RgbaToNv12Converter::create(*device));
  std::vector<Nv12RenderedFrame> out;
  for (std::uint32_t n = 0; n < 5; ++n) {
    auto [w, h] = sizes[n];
    auto done = finish_nv12_frame(GetParam(), converter, session, *device, {w, h, n, 25}, k709L,
                                  render(session, w, h, n), pool.get());
    ASSERT_TRUE(done.has_value()) << done.error().display();
    EXPECT_EQ(done->has_value(), n > 0);
    if (*done) out.push_back(**done);
  }
  auto last = take_pending_nv12(GetParam(), converter, session, *device, k709L, pool.get());
  ASSERT_TRUE(last.has_value() && last->has_value());
  out.push_back(**last);
  ASSERT_EQ(out.size(), 5U);
  for (std::uint32_t n = 0; n < 5; ++n) {
    EXPECT_EQ(out[n].frame_number, n);
    EXPECT_EQ(out[n].target_time_ns, n * 40'000'000ULL);
    EXPECT_EQ(tight(out[n]), cpu(sizes[n].first, sizes[n].second, n, k709L)) << "frame " << n;
  }
  out.clear();
  last->reset();
  EXPECT_EQ(pool->free_count(), 5U);
}

INSTANTIATE_TEST_SUITE_P(Paths, Nv12PathsTest, ::testing::Values(Nv12Path::Gpu, Nv12Path::Cpu));

TEST(Nv12Pool, TakesTheFirstLargeEnoughAndKeepsAtMostItsLimit) {
  auto pool = Nv12BufferPool::create(8);
  std::vector<std::uint8_t> small, large;
  small.reserve(1'000'000);
  large.reserve(4'000'000);
  pool->give_back(std::move(small));
  pool->give_back(std::move(large));
  auto got = pool->acquire(3'110'400);
  EXPECT_GE(got.capacity(), 4'000'000U);
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(pool->free_count(), 1U);
  auto fresh = pool->acquire(2'000'000);
  EXPECT_EQ(fresh.capacity(), 2'000'000U);
  for (int i = 0; i < 9; ++i) pool->give_back(std::vector<std::uint8_t>(10));
  EXPECT_EQ(pool->free_count(), 8U);
}

TEST(Nv12PathChoice, SoftwareAdapterTakesTheCpuUnlessForced) {
  ::unsetenv("RIX_RENDER_FORCE_GPU_NV12");
  EXPECT_EQ(choose_nv12_path(false), Nv12Path::Gpu);
  EXPECT_EQ(choose_nv12_path(true), Nv12Path::Cpu);
  ::setenv("RIX_RENDER_FORCE_GPU_NV12", "1", 1);
  EXPECT_EQ(choose_nv12_path(true), Nv12Path::Gpu);
  ::unsetenv("RIX_RENDER_FORCE_GPU_NV12");
  EXPECT_FALSE(nv12_surface_ring_available());
}

}  // namespace
}  // namespace rix::rendering
