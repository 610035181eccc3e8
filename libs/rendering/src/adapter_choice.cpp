#include "rix/rendering/adapter_choice.h"

#include <array>
#include <atomic>
#include <string>

#include "rix/base/env.h"
#include "rix/base/utf8.h"
#include "rix/log/log.h"

namespace rix::rendering {

namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::atomic<bool> g_software_adapter_in_use{false};

}  // namespace

bool is_software_gpu_adapter(const gpu::AdapterInfo& info) {
  if (info.device_type == gpu::DeviceType::VirtualGpu || info.device_type == gpu::DeviceType::Cpu) return true;
  static constexpr std::array<std::string_view, 8> kNames = {
      "parsec",          "displaylink", "splashtop", "synergy", "virtual display", "microsoft basic render",
      "microsoft basic", "warp"};
  const auto name = ascii_lower(info.name);
  for (auto n : kNames) {
    if (name.find(n) != std::string::npos) return true;
  }
  return false;
}

bool switch_value(std::optional<std::string_view> value) {
  if (!value || !utf8::is_valid(*value)) return false;
  const auto v = ascii_lower(*value);
  return v == "1" || v == "true" || v == "yes" || v == "on";
}

bool force_software_gpu_adapter() { return switch_value(env::get("RIX_RENDER_FORCE_SOFTWARE_ADAPTER")); }
bool zero_copy_export_disabled() { return switch_value(env::get("RIX_EXPORT_DISABLE_ZERO_COPY")); }

std::shared_ptr<gpu::Instance> create_gpu_instance_sync(gpu::InstanceOptions options) {
  auto made = gpu::Instance::create(std::move(options));
  if (made) return *made;
  log::warn("rix_rendering", "No Vulkan instance; no GPU adapter will be found", {{"error", made.error().display()}});
  return nullptr;
}

bool software_adapter_in_use() { return g_software_adapter_in_use.load(); }
void mark_software_adapter_in_use() { g_software_adapter_in_use.store(true, std::memory_order_release); }

}  // namespace rix::rendering
