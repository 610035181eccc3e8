// The operating-system, graphics and encoder probe.

#include <sys/utsname.h>

#include <charconv>
#include <sstream>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "gpu.h"
#include "system_text.h"
#include "rix/log/log.h"
#include "rix/recording/diagnostics/probes.h"
#include "rix/base/utf8.h"

namespace rix::recording::diagnostics {
namespace {

constexpr std::string_view kTarget = "rix_recording::diagnostics::macos_impl";

bool ffmpeg_has_encoder(const char* name) { return avcodec_find_encoder_by_name(name) != nullptr; }

std::string quoted_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"' + names[i] + '"';
  }
  return out + "]";
}

}  // namespace

std::optional<std::array<std::uint32_t, 3>> parse_product_version(std::string_view text) {
  text = trim_ascii(text);
  std::vector<std::uint32_t> numbers;
  while (true) {
    const std::size_t dot = text.find('.');
    std::string_view piece = text.substr(0, dot);
    if (piece.starts_with('+')) piece.remove_prefix(1);
    std::uint32_t n = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
    if (!piece.empty() && ec == std::errc() && end == piece.data() + piece.size()) numbers.push_back(n);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  if (numbers.empty()) return std::nullopt;
  numbers.resize(std::max<std::size_t>(numbers.size(), 3), 0);
  return std::array<std::uint32_t, 3>{numbers[0], numbers[1], numbers[2]};
}

std::optional<std::string> os_release_value(std::string_view os_release, std::string_view key) {
  std::istringstream in{std::string(os_release)};
  std::string line;
  while (std::getline(in, line)) {
    std::string_view l = trim_ascii(line);
    if (!l.starts_with(key) || l.size() <= key.size() || l[key.size()] != '=') continue;
    std::string_view value = l.substr(key.size() + 1);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      out += value[i];
    }
    return out;
  }
  return std::nullopt;
}

std::optional<MacOSVersion> os_version(std::string_view os_name, std::string_view version_text,
                                       const std::optional<std::string>& build, std::string_view processor_family) {
  const auto numbers = parse_product_version(rix::utf8::lossy(version_text));
  if (!numbers || !build) return std::nullopt;
  MacOSVersion v;
  v.major = (*numbers)[0];
  v.minor = (*numbers)[1];
  v.patch = (*numbers)[2];
  v.build_number = std::string(trim_ascii(rix::utf8::lossy(*build)));
  v.display_name = fmt::format("{} {}.{}.{} ({})", os_name, v.major, v.minor, v.patch, processor_family);
  v.is_apple_silicon = false;
  return v;
}

std::vector<std::string> available_encoders(bool (*has_encoder)(const char* name)) {
  std::vector<std::string> out;
  for (const char* name : {"h264_videotoolbox", "libx264", "hevc_videotoolbox", "libx265"}) {
    if (has_encoder(name)) out.emplace_back(name);
  }
  return out;
}

GpuFacts gpu_facts(const std::vector<GpuAdapter>& adapters) {
  const GpuAdapter* best = nullptr;
  for (const GpuAdapter& a : adapters) {
    if (best == nullptr || a.kind < best->kind) best = &a;  // kinds are listed most capable first
  }
  if (best == nullptr) return {};
  return {best->kind != GpuAdapterKind::Software, rix::utf8::lossy(best->name)};
}

SystemDiagnostics collect_diagnostics() {
  SystemDiagnostics d;
  if (auto os_release = read_system_file("/etc/os-release")) {
    std::optional<std::string> build;
    if (utsname u{}; ::uname(&u) == 0) build = u.release;
    const auto version = os_release_value(*os_release, "VERSION_ID");
    const auto name = os_release_value(*os_release, "NAME").value_or("Linux");
    const std::string family = processor_family(read_system_file("/proc/cpuinfo").value_or(""));
    if (version) d.macos_version = os_version(rix::utf8::lossy(name), *version, build, family);
  }
  d.available_encoders = available_encoders(&ffmpeg_has_encoder);
  const GpuFacts gpu = gpu_facts(vulkan_adapters());
  d.metal_supported = gpu.hardware;
  d.gpu_name = gpu.name;
  d.vazuzo_zevture_supported = true;

  log::info(kTarget, "System Diagnostics:");
  if (d.macos_version) {
    log::info(kTarget, fmt::format("  macOS: {} (Build {}), Apple Silicon: {}", d.macos_version->display_name,
                                   d.macos_version->build_number, d.macos_version->is_apple_silicon));
  }
  if (d.gpu_name) log::info(kTarget, fmt::format("  GPU: {}{}", *d.gpu_name, d.metal_supported ? "" : " (software)"));
  log::info(kTarget, fmt::format("  Metal: {}", d.metal_supported));
  log::info(kTarget, fmt::format("  Encoders: {}", quoted_list(d.available_encoders)));
  return d;
}

}  // namespace rix::recording::diagnostics
