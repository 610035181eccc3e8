// The BGRA surface blit on lavapipe: every pixel's channels swapped exactly,
// surfaces reused from the ring, an exhausted ring waited for.
#include "rix/rendering/bgra_surface.h"

#include <random>

#include "gpu_fixture.h"

namespace rix::rendering {
namespace {

using gpu::testing::GpuTest;

class BgraSurfaceTest : public GpuTest {
 protected:
  std::shared_ptr<gpu::Texture> source(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t>& pixels) {
    std::mt19937 rng(w * 31 + h);
    pixels.resize(std::size_t{w} * h * 4);
    for (auto& b : pixels) b = static_cast<std::uint8_t>(rng());
    auto texture = device->create_texture({"source",
                                           {w, h},
                                           gpu::TextureFormat::Rgba8Unorm,
                                           gpu::texture_usage::TextureBinding | gpu::texture_usage::CopyDst});
    EXPECT_TRUE(texture.has_value());
    EXPECT_OK(device->queue().write_texture(*texture, std::as_bytes(std::span(pixels)), w * 4));
    return *texture;
  }
};

TEST_F(BgraSurfaceTest, SwapsTheChannelsOfEveryPixelExactly) {
  auto converter = RgbaToBgraSurfaceConverter::create(*device);
  ASSERT_TRUE(converter.has_value()) << converter.error().display();
  for (auto [w, h] : {std::pair{320U, 180U}, std::pair{67U, 33U}}) {
    std::vector<std::uint8_t> pixels;
    auto texture = source(w, h, pixels);
    auto encoder = device->create_command_encoder("blit");
    auto surface = converter->blit_to_surface(*device, encoder, texture, w, h, 4, 60);
    ASSERT_TRUE(surface.has_value()) << surface.error().display();
    EXPECT_EQ(surface->frame_number, 4U);
    ASSERT_OK_AND_ASSIGN(auto commands, encoder.finish());
    ASSERT_OK(device->queue().submit(commands));
    auto bytes = read_bgra_surface(*device, *surface);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().display();
    std::size_t wrong = 0;
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        const auto* got =
            reinterpret_cast<const std::uint8_t*>(bytes->data()) + std::size_t{y} * surface->bytes_per_row + x * 4;
        const auto* want = pixels.data() + (std::size_t{y} * w + x) * 4;
        wrong += got[0] != want[2] || got[1] != want[1] || got[2] != want[0] || got[3] != want[3];
      }
    }
    EXPECT_EQ(wrong, 0U) << w << "x" << h;
  }
}

TEST_F(BgraSurfaceTest, ReusesReleasedSurfacesAndWaitsWhenAllAreHeld) {
  auto converter = RgbaToBgraSurfaceConverter::create(*device);
  ASSERT_TRUE(converter.has_value());
  converter->set_pool_wait(std::chrono::milliseconds(50));
  std::vector<std::uint8_t> pixels;
  auto texture = source(16, 16, pixels);
  auto encoder = device->create_command_encoder("blit");
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(converter->blit_to_surface(*device, encoder, texture, 16, 16, 0, 30).has_value());
  }
  EXPECT_EQ(converter->surface_count(), 1U);  // each released before the next
  std::vector<BgraSurface> held;
  for (std::size_t i = 0; i < RgbaToBgraSurfaceConverter::kAllocationThreshold; ++i) {
    auto s = converter->blit_to_surface(*device, encoder, texture, 16, 16, 0, 30);
    ASSERT_TRUE(s.has_value());
    held.push_back(*s);
  }
  const auto start = std::chrono::steady_clock::now();
  auto refused = converter->blit_to_surface(*device, encoder, texture, 16, 16, 0, 30);
  ASSERT_FALSE(refused.has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  EXPECT_EQ(refused.error().display(), "Failed to create preview surface: Surface pool is unavailable: -6689");
  held.erase(held.begin());
  EXPECT_TRUE(converter->blit_to_surface(*device, encoder, texture, 16, 16, 0, 30).has_value());
  held.clear();
  ASSERT_OK_AND_ASSIGN(auto commands, encoder.finish());
  ASSERT_OK(device->queue().submit(commands));
}

}  // namespace
}  // namespace rix::rendering
