#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gpu_fixture.h"

namespace rix::gpu {
namespace {

using testing::GpuTest;

AdapterInfo info(std::string name, DeviceType type) {
  AdapterInfo i;
  i.name = std::move(name);
  i.device_type = type;
  return i;
}

TEST(AdapterRanking, DiscreteBeforeIntegratedBeforeVirtualBeforeCpu) {
  struct Case {
    std::vector<DeviceType> types;
    PowerPreference preference;
    std::vector<std::size_t> order;
  };
  const std::vector<Case> cases = {
      {{DeviceType::Cpu, DeviceType::IntegratedGpu, DeviceType::DiscreteGpu},
       PowerPreference::HighPerformance,
       {2, 1, 0}},
      {{DeviceType::VirtualGpu, DeviceType::Cpu, DeviceType::IntegratedGpu},
       PowerPreference::HighPerformance,
       {2, 0, 1}},
      {{DeviceType::DiscreteGpu, DeviceType::IntegratedGpu}, PowerPreference::LowPower, {1, 0}},
      {{DeviceType::Cpu, DeviceType::Other, DeviceType::VirtualGpu}, PowerPreference::HighPerformance, {2, 1, 0}},
      // Equal ranks keep the loader's order.
      {{DeviceType::Cpu, DeviceType::Cpu}, PowerPreference::HighPerformance, {0, 1}},
      {{}, PowerPreference::HighPerformance, {}},
  };
  for (const auto& c : cases) {
    std::vector<AdapterInfo> infos;
    for (auto t : c.types) infos.push_back(info("a", t));
    EXPECT_EQ(rank_adapters(infos, c.preference), c.order);
  }
}

TEST(AdapterRanking, DeviceTypeNamesAreTheLogFieldValues) {
  EXPECT_EQ(device_type_name(DeviceType::Other), "Other");
  EXPECT_EQ(device_type_name(DeviceType::IntegratedGpu), "IntegratedGpu");
  EXPECT_EQ(device_type_name(DeviceType::DiscreteGpu), "DiscreteGpu");
  EXPECT_EQ(device_type_name(DeviceType::VirtualGpu), "VirtualGpu");
  EXPECT_EQ(device_type_name(DeviceType::Cpu), "Cpu");
}

TEST_F(GpuTest, LavapipeIsTheOnlyAdapterAndAnswersOnlyTheFallbackRequest) {
  auto all = instance->enumerate_adapters();
  ASSERT_EQ(all.size(), 1U);
  EXPECT_EQ(all[0]->info().device_type, DeviceType::Cpu);
  EXPECT_THAT(all[0]->info().name, ::testing::HasSubstr("llvmpipe"));
  EXPECT_EQ(all[0]->info().backend, "Vulkan");
  EXPECT_EQ(request_adapter(*instance, {PowerPreference::HighPerformance, false}), nullptr);
  EXPECT_NE(request_adapter(*instance, {PowerPreference::LowPower, true}), nullptr);
}

TEST_F(GpuTest, DeviceGetsTheDefaultLimitsEvenWhenTheAdapterOffersMore) {
  EXPECT_GT(adapter->supported_limits().max_texture_dimension_2d, 8192U);
  EXPECT_EQ(device->limits().max_texture_dimension_2d, 8192U);
  EXPECT_EQ(device->limits().max_buffer_size, 268435456U);
  EXPECT_EQ(device->label(), "rix-test-device");
  EXPECT_FALSE(device->is_lost());
  EXPECT_EQ(device->last_submission(), 0U);
}

TEST_F(GpuTest, RefusedDeviceRequestGivesTheDriversReason) {
  InstanceOptions options;
  options.fault_hook = [](FaultPoint p) -> std::optional<std::int32_t> {
    if (p == FaultPoint::CreateDevice) return VK_ERROR_INITIALIZATION_FAILED;
    return std::nullopt;
  };
  auto inst = Instance::create(std::move(options));
  ASSERT_OK(inst);
  auto a = request_adapter(**inst, {PowerPreference::LowPower, true});
  ASSERT_NE(a, nullptr);
  auto d = a->request_device({"refused", {}, {}});
  ASSERT_FALSE(d.has_value());
  EXPECT_THAT(d.error().display(), ::testing::HasSubstr("initialization failed"));
  EXPECT_EQ(d.error().kind(), ErrorKind::Unsupported);
}

TEST_F(GpuTest, LimitsAboveTheAdaptersAreRefused) {
  Limits too_big;
  too_big.max_bind_groups = 1000;
  auto d = adapter->request_device({"greedy", {}, too_big});
  EXPECT_THAT(d, IsErrorOfKind(ErrorKind::Unsupported));
}

}  // namespace
}  // namespace rix::gpu
