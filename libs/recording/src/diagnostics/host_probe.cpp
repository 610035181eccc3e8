// Processor, memory and recordings-volume probes.

#include <sys/statvfs.h>

#include <charconv>
#include <optional>
#include <utility>

#include "rix/recording/diagnostics/probes.h"
#include "rix/recording/diagnostics/redaction.h"
#include "system_text.h"
#include "rix/base/saturate.h"
#include "rix/base/utf8.h"

namespace rix::recording::diagnostics {
namespace {

#if defined(__x86_64__)
constexpr std::string_view kArchitecture = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArchitecture = "aarch64";
#else
constexpr std::string_view kArchitecture = "unknown";
#endif

// The family when the processors name no vendor.
#if defined(__aarch64__)
constexpr std::string_view kBuildFamily = "ARM";
#else
constexpr std::string_view kBuildFamily = "Unknown";
#endif

// The x86 vendor ids (the CPUID vendor strings) and their makers.
constexpr std::pair<std::string_view, std::string_view> kVendors[] = {
    {"GenuineIntel", "Intel"},   {"AuthenticAMD", "AMD"}, {"HygonGenuine", "Hygon"},
    {"CentaurHauls", "Centaur"}, {"Shanghai", "Zhaoxin"},
};

// Calls f(key, value) for every "key: value" line.
template <typename F>
void for_each_field(std::string_view text, F&& f) {
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      f(trim_ascii(line.substr(0, colon)), trim_ascii(line.substr(colon + 1)));
    }
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

std::uint64_t saturating_kib_to_bytes(std::string_view value) {
  std::uint64_t kib = 0;
  std::from_chars(value.data(), value.data() + value.size(), kib);
  return saturating_mul<std::uint64_t>(kib, 1024);
}

}  // namespace

ProcessorList parse_cpuinfo(std::string_view cpuinfo) {
  ProcessorList list;
  std::optional<std::string> brand;
  for_each_field(cpuinfo, [&](std::string_view key, std::string_view value) {
    if (key == "processor") {
      ++list.logical_processors;
    } else if (!brand && key == "model name" && list.logical_processors == 1) {
      brand = rix::utf8::lossy(value);
    }
  });
  list.brand = brand.value_or("Unknown");
  return list;
}

std::string processor_family(std::string_view cpuinfo) {
  std::optional<std::string_view> vendor;
  for_each_field(cpuinfo, [&](std::string_view key, std::string_view value) {
    if (!vendor && key == "vendor_id") vendor = value;
  });
  if (!vendor || vendor->empty()) return std::string(kBuildFamily);
  for (const auto& [id, maker] : kVendors) {
    if (*vendor == id) return std::string(maker);
  }
  return rix::utf8::lossy(*vendor);
}

MemoryFigures parse_meminfo(std::string_view meminfo) {
  MemoryFigures m;
  for_each_field(meminfo, [&](std::string_view key, std::string_view value) {
    if (key == "MemTotal") m.total_bytes = saturating_kib_to_bytes(value);
    if (key == "MemAvailable") m.available_bytes = saturating_kib_to_bytes(value);
  });
  return m;
}

HardwareInfo collect_hardware_info() {
  const ProcessorList cpus = parse_cpuinfo(read_system_file("/proc/cpuinfo").value_or(""));
  const MemoryFigures memory = parse_meminfo(read_system_file("/proc/meminfo").value_or(""));
  return HardwareInfo{cpus.brand, cpus.logical_processors, memory.total_bytes >> 20, memory.available_bytes >> 20,
                      std::string(kArchitecture)};
}

std::vector<std::string> parse_mount_points(std::string_view mountinfo) {
  std::vector<std::string> points;
  while (!mountinfo.empty()) {
    const std::size_t nl = mountinfo.find('\n');
    std::string_view line = mountinfo.substr(0, nl);
    // Fields: mount id, parent id, major:minor, root, mount point, ...
    for (int field = 0; field < 4 && !line.empty(); ++field) {
      const std::size_t sp = line.find(' ');
      line = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
    }
    const std::string_view escaped = line.substr(0, line.find(' '));
    if (!escaped.empty()) {
      std::string point;
      for (std::size_t i = 0; i < escaped.size(); ++i) {
        const bool octal = escaped[i] == '\\' && i + 3 < escaped.size() && escaped[i + 1] >= '0' &&
                           escaped[i + 1] <= '3' && escaped[i + 2] >= '0' && escaped[i + 2] <= '7' &&
                           escaped[i + 3] >= '0' && escaped[i + 3] <= '7';
        if (octal) {
          point += static_cast<char>((escaped[i + 1] - '0') * 64 + (escaped[i + 2] - '0') * 8 + (escaped[i + 3] - '0'));
          i += 3;
        } else {
          point += escaped[i];
        }
      }
      points.push_back(std::move(point));
    }
    if (nl == std::string_view::npos) break;
    mountinfo.remove_prefix(nl + 1);
  }
  return points;
}

std::vector<std::size_t> volumes_for_path(const std::vector<std::string>& mount_points, std::string_view path) {
  std::vector<std::size_t> hits;
  for (std::size_t i = 0; i < mount_points.size(); ++i) {
    std::string_view m = mount_points[i];
    while (m.size() > 1 && m.back() == '/') m.remove_suffix(1);
    const bool prefix =
        m == "/" ? path.starts_with('/') : (path.starts_with(m) && (path.size() == m.size() || path[m.size()] == '/'));
    if (prefix) hits.push_back(i);
  }
  std::stable_sort(hits.begin(), hits.end(),
                   [&](std::size_t a, std::size_t b) { return mount_points[a].size() > mount_points[b].size(); });
  return hits;
}

std::optional<StorageInfo> collect_storage_info(const std::filesystem::path& path) {
  const std::vector<std::string> points = parse_mount_points(read_system_file("/proc/self/mountinfo").value_or(""));
  for (std::size_t index : volumes_for_path(points, path.native())) {
    struct statvfs st {};
    // A volume whose figures cannot be read is not in the volume list.
    if (::statvfs(points[index].c_str(), &st) != 0) continue;
    const auto bytes = [&](std::uint64_t blocks) { return saturating_mul<std::uint64_t>(blocks, st.f_frsize); };
    return StorageInfo{redact_home_paths(rix::utf8::lossy(path.native())), bytes(st.f_bavail) >> 20,
                       bytes(st.f_blocks) >> 20};
  }
  return std::nullopt;
}

}  // namespace rix::recording::diagnostics
