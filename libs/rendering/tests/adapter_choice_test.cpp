#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rix/log/capture.h"
#include "rix/rendering/adapter_choice.h"
#include "rix/rendering/iosurface_texture.h"
#include "rix/rendering/readiness.h"
#include "rix/rendering/rendering_error.h"
#include "rix/rendering/surface_wait.h"

namespace rix::rendering {
namespace {

TEST(SoftwareAdapter, TypeOrNameDecides) {
  struct Case {
    const char* name;
    gpu::DeviceType type;
    bool software;
  };
  const Case cases[] = {
      {"Microsoft Basic Render Driver", gpu::DeviceType::IntegratedGpu, true},
      {"Intel(R) UHD Graphics 630", gpu::DeviceType::IntegratedGpu, false},
      {"AMD Radeon RX 6800", gpu::DeviceType::DiscreteGpu, false},
      {"Radeon RX 6800", gpu::DeviceType::Cpu, true},
      {"anything", gpu::DeviceType::VirtualGpu, true},
      {"PARSEC Virtual Display Adapter", gpu::DeviceType::Other, true},
      {"DisplayLink USB", gpu::DeviceType::DiscreteGpu, true},
      {"Splashtop", gpu::DeviceType::Other, true},
      {"Synergy", gpu::DeviceType::Other, true},
      {"Some Virtual Display", gpu::DeviceType::Other, true},
      {"WARP", gpu::DeviceType::Other, true},
      {"llvmpipe (LLVM 15.0.6, 256 bits)", gpu::DeviceType::Cpu, true},
      {"NVIDIA GeForce", gpu::DeviceType::Other, false},
  };
  for (const auto& c : cases) {
    gpu::AdapterInfo info;
    info.name = c.name;
    info.device_type = c.type;
    EXPECT_EQ(is_software_gpu_adapter(info), c.software) << c.name;
  }
}

TEST(SoftwareAdapter, SwitchValues) {
  struct Case {
    std::optional<std::string_view> value;
    bool on;
  };
  const Case cases[] = {{"TRUE", true}, {"Yes", true},         {"1", true},    {"On", true}, {"on", true},
                        {" 1", false},  {"2", false},          {"y", false},   {"0", false}, {"false", false},
                        {"", false},    {std::nullopt, false}, {"\xff", false}};
  for (const auto& c : cases) EXPECT_EQ(switch_value(c.value), c.on) << (c.value ? *c.value : "(unset)");
}

TEST(RenderingErrors, DisplayTexts) {
  EXPECT_EQ(RenderingError::no_adapter().display(), "No GPU adapter found");
  EXPECT_EQ(RenderingError::no_segments().display(), "No segments available in recording");
  EXPECT_EQ(RenderingError::buffer_mapping_wait_failed().display(), "Failed to wait for buffer mapping");
  EXPECT_EQ(RenderingError::buffer_mapping_failed().display(), "Error occurred when trying to async map a buffer");
  EXPECT_EQ(RenderingError::device_request_failed("driver said no").display(), "driver said no");
  EXPECT_EQ(RenderingError::image_load_failed("x.png").display(), "Failed to load image: x.png");
  EXPECT_EQ(RenderingError::display_frame_upload_failed(12, 0.5).display(),
            "Failed to upload display frame 12 at recording time 0.5");
  EXPECT_EQ(RenderingError::device_poll_failed("device lost").display(), "Failed to poll the GPU device: device lost");
  EXPECT_EQ(RenderingError::buffer_mapping_wait_failed().to_error().kind(), ErrorKind::TimedOut);
}

TEST(SurfaceImport, UnavailableHereAndTextsAreTheDesigns) {
  auto r = texture_from_shared_surface_plane({1920, 1080, gpu::TextureFormat::R8Unorm, 0});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), IOSurfaceTextureError::Kind::NoIOSurface);
  EXPECT_EQ(r.error().display(), "CVPixelBuffer has no IOSurface backing");
  EXPECT_EQ(r.error().to_rendering_error().display(), "CVPixelBuffer has no IOSurface backing");
  EXPECT_EQ(IOSurfaceTextureError::no_metal_device().display(), "Failed to get Metal device");
  EXPECT_EQ(IOSurfaceTextureError::texture_creation_failed().display(),
            "Failed to create Metal texture from IOSurface");
  EXPECT_EQ(IOSurfaceTextureError::unsupported_format().display(), "Unsupported pixel format for zero-copy");
  EXPECT_THAT(IOSurfaceTextureError::gpu_import_failed("bad plane").display(), ::testing::EndsWith(": bad plane"));
}

TEST(SurfaceWait, FrameTimes) {
  EXPECT_EQ(surface_frame_time_ns(3, 30), 100'000'000U);
  EXPECT_EQ(surface_frame_time_ns(5, 0), 5'000'000'000U);
  EXPECT_EQ(surface_frame_time_ns(1, 30), 33'333'333U);
  EXPECT_EQ(surface_frame_time_ns(30, 30), 1'000'000'000U);
}

TEST(Readiness, PhasesTraceStartAndEndWithIdsOneApart) {
  log::ScopedCapture capture;
  std::uint64_t first_id = 0;
  {
    auto finished = Phase::start("layers.new");
    first_id = finished.id();
    finished.finish("returned");
    auto dropped = Phase::start("layers.display");
    EXPECT_EQ(dropped.id(), first_id + 1);
  }
  const auto events = capture->events();
  std::vector<std::string> seen;
  for (const auto& e : events) {
    if (e.target != Phase::kTarget) continue;
    EXPECT_EQ(e.message, "Renderer readiness phase");
    seen.push_back(std::get<std::string>(*e.field("phase")) + ":" + std::get<std::string>(*e.field("event")));
    EXPECT_NE(e.field("elapsed_ms"), nullptr);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"layers.new:start", "layers.new:returned", "layers.display:start",
                                            "layers.display:dropped_before_finish"}));
}

TEST(Readiness, InertBelowDebug) {
  log::set_filter("info");
  auto p = Phase::start("layers.new");
  EXPECT_FALSE(p.active());
  EXPECT_EQ(p.id(), 0U);
  log::set_filter("");
}

}  // namespace
}  // namespace rix::rendering
