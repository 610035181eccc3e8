#pragma once
// The GPU instance: the Vulkan loader's instance, the adapters it lists, and
// the two things every device made from it inherits: the validation layer
// (on in tests, where any message it prints fails the test) and the
// fault-injection hook through which tests make the driver refuse a device,
// lose one or never finish work.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rix/base/error.h"
#include "rix/gpu/types.h"

namespace rix::gpu {

class Adapter;

// The calls of the layer a fault can be injected into.
enum class FaultPoint : std::uint8_t {
  CreateDevice,  // opening a device on an adapter
  Submit,        // handing work to the queue
  Poll,          // the non-blocking look at finished work
  Wait,          // a blocking wait for finished work (readback, submit + wait)
};

// Consulted before the driver call at `point`. nullopt lets the call run;
// a Vulkan result code (VkResult as an int) replaces the call's result
// without running it. At Submit, VK_TIMEOUT (2) submits the work but withholds
// its completion signal, so that waits for it time out for real.
using FaultHook = std::function<std::optional<std::int32_t>(FaultPoint point)>;

struct InstanceOptions {
  // Loads the Khronos validation layer and reports its messages. When unset,
  // the variable RIX_GPU_VALIDATION=1 turns it on (the test programs set it).
  std::optional<bool> validation;
  // Receives every validation message (warnings and errors). Defaults to the
  // process-wide handler (set_validation_message_handler), else the log.
  std::function<void(const std::string&)> on_validation_message;
  FaultHook fault_hook;
};

// The process-wide receiver of validation messages of instances without their
// own; tests install one that fails the running test.
void set_validation_message_handler(std::function<void(const std::string&)> handler);

class Instance {
 public:
  struct State;

  // Creates the instance. Fails only when there is no Vulkan loader or driver
  // at all (the design's instance creation "cannot fail": it then lists no
  // adapter, see enumerate_adapters).
  static Result<std::shared_ptr<Instance>> create(InstanceOptions options = {});

  // Every adapter of every driver, in the loader's order.
  std::vector<std::shared_ptr<Adapter>> enumerate_adapters() const;

  bool validation_enabled() const;
  const std::shared_ptr<State>& state() const { return state_; }

  explicit Instance(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

}  // namespace rix::gpu
