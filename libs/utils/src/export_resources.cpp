#include "rix/utils/export_resources.h"

#include <limits>

#include <fmt/format.h>

#include "rix/base/saturate.h"

namespace rix::utils::export_resources {

namespace {

double gib(std::uint64_t bytes) { return static_cast<double>(bytes) / 1073741824.0; }

constexpr std::string_view kMemorySentence =
    "Your computer is already under memory pressure. Close other applications before exporting.";
constexpr std::string_view kClosingSentence =
    "The export may fail or your computer may become unresponsive if resources run out. Lumivo monitors "
    "resources during export and may stop if they become critically low.";
constexpr std::string_view kStopPrefix = "Export stopped to protect your computer: ";

}  // namespace

ExportResources ExportResources::create(std::vector<ResourceVolume> volumes) {
  volumes.push_back(ResourceVolume{std::string(kSystemDrivePath), kSystemDriveLabel, 0});
  return ExportResources(std::move(volumes));
}

std::optional<std::string> ExportResources::warning(const ResourceSample& sample) const {
  // Of the volumes short of what they need plus the margin, the one with the
  // least room beyond its need (the earliest on a tie).
  const ResourceVolume* tightest = nullptr;
  std::uint64_t tightest_free = 0;
  std::uint64_t tightest_headroom = 0;
  const std::size_t pairs = std::min(volumes_.size(), sample.free_bytes.size());
  for (std::size_t i = 0; i < pairs; ++i) {
    if (!sample.free_bytes[i]) continue;
    const std::uint64_t free = *sample.free_bytes[i];
    const ResourceVolume& volume = volumes_[i];
    const std::uint64_t wanted = saturating_add<std::uint64_t>(volume.required_bytes, kFreeSpaceMargin);
    if (free >= wanted) continue;
    const std::uint64_t headroom = free > volume.required_bytes ? free - volume.required_bytes : 0;
    if (tightest == nullptr || headroom < tightest_headroom) {
      tightest = &volume;
      tightest_free = free;
      tightest_headroom = headroom;
    }
  }

  std::vector<std::string> messages;
  if (tightest != nullptr) {
    std::string disk = fmt::format("Only {:.2f} GiB is available on {}.", gib(tightest_free), tightest->label);
    if (tightest->required_bytes != 0) {
      disk += fmt::format(" This export may need approximately {:.2f} GiB, including temporary files.",
                          gib(tightest->required_bytes));
    }
    messages.push_back(std::move(disk));
  }
  if (static_cast<std::uint8_t>(sample.memory) > static_cast<std::uint8_t>(MemoryPressure::Normal)) {
    messages.emplace_back(kMemorySentence);
  }
  if (messages.empty()) return std::nullopt;
  messages.emplace_back(kClosingSentence);
  return fmt::format("{}", fmt::join(messages, "\n\n"));
}

std::string disk_stop_reason(std::string_view label, std::uint64_t free_bytes) {
  return fmt::format(
      "{}{} has only {:.2f} GiB free. Free up disk space and try again. Your original recording has "
      "been kept.",
      kStopPrefix, label, gib(free_bytes));
}

std::string memory_stop_reason() {
  return fmt::format(
      "{}memory pressure stayed critically high. Close other applications or choose a lower export "
      "resolution and try again. Your original recording has been kept.",
      kStopPrefix);
}

}  // namespace rix::utils::export_resources
