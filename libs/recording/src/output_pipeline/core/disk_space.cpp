#include "rix/recording/output_pipeline/core/disk_space.h"

#include "rix/log/log.h"
#include "rix/utils/disk_space.h"

namespace rix::recording {

namespace {
constexpr std::string_view kTarget = "rix_recording::output_pipeline::core";

Result<std::uint64_t> measure(const FreeBytesProbe& probe, const std::filesystem::path& path) {
  return probe ? probe(path) : utils::disk_space::free_bytes_for_path(path);
}
}  // namespace

DiskSpaceMonitor::DiskSpaceMonitor(FreeBytesProbe probe) : probe_(std::move(probe)) {}

DiskSpaceMonitor::Poll DiskSpaceMonitor::poll_at(const std::filesystem::path& path, const SharedHealthSender& health,
                                                 timestamp::Instant now) {
  if (stopped_) return {Status::Stopped, std::nullopt};
  if (last_checked_at_) {
    const auto since = now.checked_duration_since(*last_checked_at_);
    if (!since || since->secs() < 2) return {Status::Skipped, std::nullopt};
  }
  last_checked_at_ = now;
  auto free = measure(probe_, path);
  if (!free) {
    log::trace(kTarget, "DiskSpaceMonitor: free_bytes_for_path failed",
               {{"error", free.error().display()}, {"path", path.string()}});
    return {Status::Normal, std::nullopt};
  }
  const std::uint64_t bytes = *free;
  if (bytes <= kDiskExhaustedBytes) {
    if (level_ != Level::Exhausted) {
      log::error(kTarget, "Disk space exhausted; stopping recording",
                 {{"bytes_remaining", bytes}, {"path", path.string()}});
      health.emit(PipelineHealthEvent::DiskSpaceExhausted{bytes});
    }
    level_ = Level::Exhausted;
    stopped_ = true;
    return {Status::Exhausted, bytes};
  }
  if (bytes <= kDiskLowBytes) {
    if (level_ == Level::Low) return {Status::Low, bytes};
    level_ = Level::Low;
    log::warn(kTarget, "Disk space low",
              {{"bytes_remaining", bytes}, {"warn_threshold_bytes", kDiskLowBytes}, {"path", path.string()}});
    health.emit(PipelineHealthEvent::DiskSpaceLow{bytes});
    return {Status::Low, bytes};
  }
  level_ = Level::Normal;
  return {Status::Normal, bytes};
}

Status check_disk_space_to_start(const std::filesystem::path& path, const FreeBytesProbe& probe) {
  auto free = measure(probe, path);
  if (!free) {
    log::debug(kTarget, "Disk space preflight probe failed; starting anyway", {{"error", free.error().display()}});
    return {};
  }
  log::info(kTarget, "Disk space check before recording start", {{"available_mb", *free >> 20}});
  if (*free >= kDiskStartRequiredBytes) return {};
  return std::unexpected(Error(fmt::format("Insufficient disk space to start recording: {}MB available, {}MB required",
                                           *free >> 20, kDiskStartRequiredBytes >> 20),
                               ErrorKind::StorageFull));
}

}  // namespace rix::recording
