#pragma once
// The render constants of one open project or export: the recording's
// metadata, the adapter's name, the sizes the first segment records, and the
// shared GPU device they all draw on. Read-only once built; shared by the
// editor's renderer, the preparing preview and export.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <asio/awaitable.hpp>

#include "rix/gpu/device.h"
#include "rix/gpu/types.h"
#include "rix/project/meta.h"
#include "rix/rendering/rendering_error.h"
#include "rix/rendering/shared_device.h"

namespace rix::rendering {

// What a recording segment's videos measure (from probing them).
struct SegmentVideoSizes {
  gpu::Extent display;
  std::optional<gpu::Extent> camera;  // present when the segment has a camera video
};

struct RenderOptions {
  std::optional<gpu::Extent> camera_size;
  gpu::Extent screen_size;
  bool keep_source_alpha = false;
};

struct RenderVideoConstants {
  project::StudioRecordingMeta studio_meta;
  project::RecordingMeta recording_meta;
  std::string adapter_name;
  RenderOptions options;
  std::shared_ptr<SharedGpuDevice> shared;  // device, queue, adapter, instance
  bool is_software_adapter = false;

  gpu::Device& device() const { return *shared->device; }
  gpu::Queue queue() const { return shared->queue; }

  // Constants on a device already made. Fails with "No segments available in
  // recording" for a recording without segments. Sizes come from the first
  // segment only.
  static std::expected<RenderVideoConstants, RenderingError> new_with_device(
      std::shared_ptr<SharedGpuDevice> shared, std::span<const SegmentVideoSizes> segments,
      project::RecordingMeta recording_meta, project::StudioRecordingMeta studio_meta);

  // Creates the shared device first (timed as the phase "constants.new").
  static asio::awaitable<std::expected<RenderVideoConstants, RenderingError>> create(
      std::vector<SegmentVideoSizes> segments, project::RecordingMeta recording_meta,
      project::StudioRecordingMeta studio_meta, gpu::InstanceOptions instance_options = {});
};

}  // namespace rix::rendering
