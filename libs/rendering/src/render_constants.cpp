#include "rix/rendering/render_constants.h"

#include "rix/rendering/adapter_choice.h"
#include "rix/rendering/readiness.h"

namespace rix::rendering {

std::expected<RenderVideoConstants, RenderingError> RenderVideoConstants::new_with_device(
    std::shared_ptr<SharedGpuDevice> shared, std::span<const SegmentVideoSizes> segments,
    project::RecordingMeta recording_meta, project::StudioRecordingMeta studio_meta) {
  if (segments.empty()) return std::unexpected(RenderingError::no_segments());
  RenderVideoConstants c{std::move(studio_meta), std::move(recording_meta), {}, {}, std::move(shared), false};
  c.options.camera_size = segments.front().camera;
  c.options.screen_size = segments.front().display;
  c.adapter_name = c.shared->adapter->info().name;
  if (c.shared->is_software_adapter) {
    mark_software_adapter_in_use();
    c.is_software_adapter = true;
  }
  return c;
}

asio::awaitable<std::expected<RenderVideoConstants, RenderingError>> RenderVideoConstants::create(
    std::vector<SegmentVideoSizes> segments, project::RecordingMeta recording_meta,
    project::StudioRecordingMeta studio_meta, gpu::InstanceOptions instance_options) {
  auto phase = Phase::start("constants.new");
  auto made = create_shared_device(std::move(instance_options));
  auto shared = co_await std::move(made);
  if (!shared) co_return std::unexpected(shared.error());
  auto constants = new_with_device(std::move(*shared), segments, std::move(recording_meta), std::move(studio_meta));
  phase.finish("returned");
  co_return constants;
}

}  // namespace rix::rendering
