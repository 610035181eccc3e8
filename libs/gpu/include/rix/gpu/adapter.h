#pragma once
// Adapters (Vulkan physical devices), their ranking and the design's adapter
// request: a hardware request takes the best adapter that is not a CPU
// renderer, a fallback request takes a CPU renderer (lavapipe).

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rix/base/error.h"
#include "rix/gpu/instance.h"
#include "rix/gpu/types.h"

namespace rix::gpu {

class Device;

enum class PowerPreference : std::uint8_t { None, LowPower, HighPerformance };

struct AdapterRequest {
  PowerPreference power_preference = PowerPreference::HighPerformance;
  // Only a CPU (software) adapter answers.
  bool force_fallback_adapter = false;
};

struct DeviceDescriptor {
  std::string label;
  AdapterFeatures required_features{false, false};
  Limits required_limits;
};

// The rank of a device type, lower is better: discrete, integrated, virtual,
// other, CPU. With a low-power preference integrated comes first.
int adapter_rank(DeviceType type, PowerPreference preference = PowerPreference::HighPerformance);
// The indices of `adapters` from best to worst (stable for equal ranks).
std::vector<std::size_t> rank_adapters(std::span<const AdapterInfo> adapters,
                                       PowerPreference preference = PowerPreference::HighPerformance);

class Adapter : public std::enable_shared_from_this<Adapter> {
 public:
  struct State;

  const AdapterInfo& info() const;
  AdapterFeatures features() const;
  // The limits the adapter itself could offer (a device never gets more than
  // what it asks for; see Limits).
  Limits supported_limits() const;

  // Opens a device with one queue that does graphics, compute and transfer.
  // A refused request fails with the driver's reason.
  Result<std::shared_ptr<Device>> request_device(const DeviceDescriptor& descriptor) const;

  const std::shared_ptr<State>& state() const { return state_; }
  explicit Adapter(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

// The design's adapter request over this instance's adapters; nullopt when no
// adapter fits.
std::shared_ptr<Adapter> request_adapter(const Instance& instance, const AdapterRequest& request);

}  // namespace rix::gpu
