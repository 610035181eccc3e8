#pragma once
// What the GPU tests share: a device on lavapipe with the validation layer on
// (any message it prints fails the running test), and reading a texture back.

#include <chrono>
#include <memory>
#include <cstring>
#include <string>

#include <vulkan/vulkan.h>

#include <gtest/gtest.h>

#include "rix/gpu/adapter.h"
#include "rix/gpu/device.h"
#include "rix/gpu/instance.h"
#include "rix/test_support/golden_image.h"
#include "rix/test_support/result.h"

namespace rix::gpu::testing {

// Fails the current test on every validation message while it lives.
class ValidationGuard {
 public:
  ValidationGuard() {
    set_validation_message_handler(
        [](const std::string& message) { ADD_FAILURE() << "Vulkan validation: " << message; });
  }
  ~ValidationGuard() { set_validation_message_handler(nullptr); }
};

struct GpuTest : ::testing::Test {
  ValidationGuard guard;
  std::shared_ptr<Instance> instance;
  std::shared_ptr<Adapter> adapter;
  std::shared_ptr<Device> device;

  void SetUp() override { open({}); }

  void open(InstanceOptions options) {
    options.validation = true;
    device.reset();
    adapter.reset();
    auto made = Instance::create(std::move(options));
    ASSERT_TRUE(made.has_value()) << made.error().display();
    instance = *made;
    ASSERT_TRUE(instance->validation_enabled()) << "the tests run with the validation layer";
    adapter = request_adapter(*instance, {PowerPreference::LowPower, true});
    ASSERT_NE(adapter, nullptr) << "no software adapter (lavapipe)";
    auto dev = adapter->request_device({"rix-test-device", {}, {}});
    ASSERT_TRUE(dev.has_value()) << dev.error().display();
    device = *dev;
  }
};

// Copies an RGBA8 texture into a mapped buffer and returns its pixels.
inline Result<rix::testing::RgbaImage> read_back(Device& device, const std::shared_ptr<Texture>& texture) {
  const auto size = texture->size();
  const std::uint32_t row = (size.width * 4 + 255) / 256 * 256;
  auto buffer = device.create_buffer({"readback", std::uint64_t{row} * size.height, buffer_usage::MapRead});
  if (!buffer) return std::unexpected(buffer.error());
  auto encoder = device.create_command_encoder("readback");
  encoder.copy_texture_to_buffer(texture, *buffer, 0, row);
  auto commands = encoder.finish();
  if (!commands) return std::unexpected(commands.error());
  auto queue = device.queue();
  if (auto s = queue.submit(*commands); !s) return std::unexpected(s.error());
  auto bytes = device.map_read(*buffer, std::chrono::seconds(10));
  if (!bytes) return std::unexpected(bytes.error());
  rix::testing::RgbaImage image(size.width, size.height);
  for (std::uint32_t y = 0; y < size.height; ++y) {
    std::memcpy(image.at(0, y), bytes->data() + std::size_t{row} * y, std::size_t{size.width} * 4);
  }
  return image;
}

}  // namespace rix::gpu::testing
