#include <fstream>

#include <gtest/gtest.h>

#include "gpu_fixture.h"
#include "rix/rendering/pipeline_cache.h"
#include "rix/test_support/temp_folder.h"
#include "solid_triangle_frag.spv.h"
#include "solid_triangle_vert.spv.h"

namespace rix::rendering {
namespace {

std::vector<std::byte> read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::byte> out(raw.size());
  std::memcpy(out.data(), raw.data(), raw.size());
  return out;
}

void write_all(const std::filesystem::path& p, std::span<const std::byte> bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct PipelineCacheTest : gpu::testing::GpuTest {
  rix::testing::TempFolder folder;
  std::filesystem::path file = folder / "cache" / "shader_cache.bin";

  // Builds one pipeline through the cache, as the composite pipeline does.
  void build_pipeline(const std::shared_ptr<gpu::PipelineCache>& cache) {
    auto vs = device->create_shader_module({"vs", gpu::test_shaders::solid_triangle_vert});
    auto fs = device->create_shader_module({"fs", gpu::test_shaders::solid_triangle_frag});
    auto layout =
        device->create_bind_group_layout({"u", {{0, gpu::shader_stage::Fragment, gpu::BindingType::UniformBuffer}}});
    ASSERT_OK(vs);
    ASSERT_OK(fs);
    ASSERT_OK(layout);
    ASSERT_OK(device->create_render_pipeline(
        {"cached", {*layout}, {*vs, "vs_main"}, {*fs, "fs_main"}, {gpu::TextureFormat::Rgba8Unorm, {}}, {}, cache}));
  }
};

TEST_F(PipelineCacheTest, SavedCacheIsReadBackOncePerProcess) {
  {
    PipelineCacheStore first(file);
    auto cache = first.load(*device);
    ASSERT_NE(cache, nullptr);  // no file yet: an empty cache
    build_pipeline(cache);
    first.save(*cache, device->adapter_info());
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_TRUE(decode_cache_file(read_all(file), device->adapter_info()).has_value());
  }
  PipelineCacheStore second(file);
  ASSERT_NE(second.load(*device), nullptr);
  ASSERT_NE(second.load(*device), nullptr);
  EXPECT_EQ(second.file_reads(), 1);
}

TEST_F(PipelineCacheTest, CorruptOrForeignFilesAreIgnoredAndRewritten) {
  std::vector<std::byte> good;
  {
    PipelineCacheStore store(folder / "good.bin");
    auto cache = store.load(*device);
    build_pipeline(cache);
    good = encode_cache_file(cache->data());
  }
  ASSERT_TRUE(decode_cache_file(good, device->adapter_info()).has_value());
  auto flipped = good;
  flipped[flipped.size() / 2] ^= std::byte{0x5A};
  auto truncated = std::vector<std::byte>(good.begin(), good.end() - 10);
  auto foreign_info = device->adapter_info();
  foreign_info.pipeline_cache_uuid[0] ^= 1;
  std::vector<std::byte> garbage(200, std::byte{0x42});
  struct Case {
    const char* what;
    std::vector<std::byte> bytes;
    const gpu::AdapterInfo* adapter;
  };
  const std::vector<Case> cases = {{"flipped byte", flipped, &device->adapter_info()},
                                   {"truncated", truncated, &device->adapter_info()},
                                   {"garbage", garbage, &device->adapter_info()},
                                   {"empty", {}, &device->adapter_info()},
                                   {"another driver's", good, &foreign_info}};
  for (const auto& c : cases) {
    EXPECT_FALSE(decode_cache_file(c.bytes, *c.adapter).has_value()) << c.what;
  }
  // Through the store: a corrupt file still gives a working cache, and the
  // next save replaces it with a good one.
  write_all(file, flipped);
  PipelineCacheStore store(file);
  auto cache = store.load(*device);
  ASSERT_NE(cache, nullptr);
  build_pipeline(cache);
  store.save(*cache, device->adapter_info());
  EXPECT_TRUE(decode_cache_file(read_all(file), device->adapter_info()).has_value());
}

TEST_F(PipelineCacheTest, NoPathMeansNoCache) {
  PipelineCacheStore store(std::nullopt);
  EXPECT_EQ(store.load(*device), nullptr);
}

TEST(ShaderCachePath, FollowsXdgCacheHome) {
  ::setenv("XDG_CACHE_HOME", "/tmp/xdg-cache", 1);
  EXPECT_EQ(shader_cache_path(), std::filesystem::path("/tmp/xdg-cache/so.lumivo.desktop/shader_cache.bin"));
  ::unsetenv("XDG_CACHE_HOME");
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(shader_cache_path(), std::filesystem::path("/home/someone/.cache/so.lumivo.desktop/shader_cache.bin"));
  ::unsetenv("HOME");
  EXPECT_EQ(shader_cache_path(), std::nullopt);
}

}  // namespace
}  // namespace rix::rendering
