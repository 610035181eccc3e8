#include <cmath>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gpu_fixture.h"
#include "rix/log/capture.h"
#include "rix/rendering/adapter_choice.h"
#include "rix/rendering/colour_text.h"
#include "rix/rendering/render_constants.h"
#include "rix/rendering/shader_pipeline.h"
#include "rix/rt/runtime.h"
#include "solid_triangle_frag.spv.h"
#include "solid_triangle_vert.spv.h"

namespace rix::rendering {
namespace {

project::RecordingMeta recording(std::string name) {
  project::RecordingMeta m;
  m.pretty_name = std::move(name);
  m.inner = std::make_shared<project::StudioRecordingMeta>(project::SingleSegment{});
  return m;
}

gpu::InstanceOptions validated() {
  gpu::InstanceOptions o;
  o.validation = true;
  return o;
}

struct RenderConstantsTest : ::testing::Test {
  gpu::testing::ValidationGuard guard;
  std::shared_ptr<SharedGpuDevice> shared;
  void SetUp() override {
    auto made = create_shared_device_sync(validated());
    ASSERT_TRUE(made.has_value()) << made.error().display();
    shared = *made;
  }
};

TEST_F(RenderConstantsTest, SizesComeFromTheFirstSegmentOnly) {
  const std::vector<SegmentVideoSizes> segments = {{{1920, 1080}, std::nullopt}, {{1280, 720}, gpu::Extent{640, 480}}};
  auto c = RenderVideoConstants::new_with_device(shared, segments, recording("Take 1"), project::SingleSegment{});
  ASSERT_TRUE(c.has_value()) << c.error().display();
  EXPECT_EQ(c->options.screen_size.width, 1920U);
  EXPECT_EQ(c->options.screen_size.height, 1080U);
  EXPECT_FALSE(c->options.camera_size.has_value());
  EXPECT_FALSE(c->options.keep_source_alpha);
  EXPECT_THAT(c->adapter_name, ::testing::HasSubstr("llvmpipe"));
  EXPECT_TRUE(c->is_software_adapter);
  EXPECT_TRUE(software_adapter_in_use());
  EXPECT_EQ(c->recording_meta.pretty_name, "Take 1");

  const std::vector<SegmentVideoSizes> with_camera = {{{800, 600}, gpu::Extent{320, 240}}};
  auto d = RenderVideoConstants::new_with_device(shared, with_camera, recording("b"), project::SingleSegment{});
  ASSERT_TRUE(d.has_value());
  ASSERT_TRUE(d->options.camera_size.has_value());
  EXPECT_EQ(d->options.camera_size->width, 320U);
}

TEST_F(RenderConstantsTest, RecordingWithoutSegmentsIsRefused) {
  auto c = RenderVideoConstants::new_with_device(shared, {}, recording("empty"), project::SingleSegment{});
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().display(), "No segments available in recording");
}

TEST_F(RenderConstantsTest, CreationIsOneTimedPhaseAroundTheDeviceSteps) {
  log::ScopedCapture capture;
  rt::Runtime runtime;
  auto made = runtime.handle().block_on(RenderVideoConstants::create({{{640, 360}, std::nullopt}}, recording("r"),
                                                                     project::SingleSegment{}, validated()));
  ASSERT_TRUE(made.has_value());
  ASSERT_TRUE(made->has_value()) << (*made).error().display();
  std::vector<std::string> seen;
  for (const auto& e : capture->events()) {
    if (e.target != "rix_rendering::readiness") continue;
    seen.push_back(std::get<std::string>(*e.field("phase")) + ":" + std::get<std::string>(*e.field("event")));
  }
  EXPECT_EQ(seen.front(), "constants.new:start");
  EXPECT_EQ(seen.back(), "constants.new:returned");
  EXPECT_THAT(seen, ::testing::Contains("device.adapter:software"));
}

TEST_F(RenderConstantsTest, LayerPipelineDrawsWithAlphaBlending) {
  auto& device = *shared->device;
  auto layout =
      device.create_bind_group_layout({"u", {{0, gpu::shader_stage::Fragment, gpu::BindingType::UniformBuffer}}});
  ASSERT_OK(layout);
  ASSERT_OK_AND_ASSIGN(auto pipeline, create_shader_render_pipeline(device, *layout,
                                                                    {gpu::test_shaders::solid_triangle_vert,
                                                                     gpu::test_shaders::solid_triangle_frag}));
  auto uniforms = device.create_buffer({"u", 32, gpu::buffer_usage::Uniform | gpu::buffer_usage::CopyDst});
  ASSERT_OK(uniforms);
  const float u[8] = {1.0F, 0.5F, 0.0F, 1.0F, 0.0F, 0.0F, 0.5F, 0.0F};
  ASSERT_OK(shared->queue.write_buffer(*uniforms, 0, std::as_bytes(std::span(u))));
  auto group = device.create_bind_group({"u", *layout, {{0, gpu::BufferBinding{*uniforms, 0, 0}}}});
  ASSERT_OK(group);
  auto target = device.create_texture({"target",
                                       {64, 48},
                                       gpu::TextureFormat::Rgba8Unorm,
                                       gpu::texture_usage::RenderAttachment | gpu::texture_usage::CopySrc});
  ASSERT_OK(target);
  auto encoder = device.create_command_encoder("layer");
  encoder.begin_render_pass({"layer", *target, std::array{0.0F, 0.0F, 1.0F, 1.0F}});
  encoder.set_pipeline(pipeline);
  encoder.set_bind_group(0, *group);
  encoder.draw(3);
  encoder.end_render_pass();
  ASSERT_OK_AND_ASSIGN(auto commands, encoder.finish());
  ASSERT_OK(shared->queue.submit(commands));
  ASSERT_OK_AND_ASSIGN(auto image, gpu::testing::read_back(device, *target));
  // The same picture as the GPU layer's own blended-triangle test.
  const auto libs = std::filesystem::path(RIX_TEST_DATA_DIR).parent_path().parent_path().parent_path();
  EXPECT_TRUE(rix::testing::matches_golden(image, libs / "gpu" / "tests" / "data" / "triangle.png"));
}

TEST(ColourText, HexChannels) {
  struct Case {
    const char* text;
    std::size_t channel;
    std::optional<float> value;
  };
  const Case cases[] = {
      {"#00ff80", 0, 0.0F},
      {"#00ff80", 1, 1.0F},
      {"#00ff80", 2, 128.0F / 255.0F},
      {"##00ff80", 2, 128.0F / 255.0F},
      {"00FF80", 1, 1.0F},
      {"#00ff8", 0, std::nullopt},
      {"#00ff8000", 0, std::nullopt},
      {"#00gg80", 1, std::nullopt},
      {"#00gg80", 0, 0.0F},
      {"#+f0000", 0, 15.0F / 255.0F},
      {"#00ff80", 3, std::nullopt},
      {"", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = parse_hex_channel(c.text, c.channel);
    ASSERT_EQ(v.has_value(), c.value.has_value()) << c.text << " " << c.channel;
    if (v) {
      EXPECT_FLOAT_EQ(*v, *c.value) << c.text << " " << c.channel;
    }
  }
}

}  // namespace
}  // namespace rix::rendering
