// Audio offsets of a studio segment's tracks and the images of its cursors.

#include <cmath>

#include "rix/project/meta.h"

namespace rix::project {
namespace {

// The larger of two start times; a NaN loses to the other value.
double later(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a < b ? b : a;
}

}  // namespace

ClipOffsets MultipleSegment::calculate_audio_offsets() const {
  if (!display.start_time) return {};
  double latest = *display.start_time;
  const std::optional<double> starts[] = {camera ? camera->start_time : std::nullopt,
                                          mic ? mic->start_time : std::nullopt,
                                          system_audio ? system_audio->start_time : std::nullopt};
  const bool present[] = {camera.has_value(), mic.has_value(), system_audio.has_value()};
  for (std::size_t i = 0; i < 3; ++i) {
    if (!present[i]) continue;
    if (!starts[i]) return {};
    latest = later(latest, *starts[i]);
  }
  auto offset = [&](std::size_t i) { return present[i] ? static_cast<float>(latest - *starts[i]) : 0.0F; };
  return ClipOffsets{offset(0), offset(1), offset(2)};
}

std::optional<CursorImage> MultipleSegments::get_cursor_image(const RecordingMeta& meta,
                                                              std::string_view cursor_id) const {
  const auto* table = std::get_if<CursorMetaMap>(&cursors);
  if (table == nullptr) return std::nullopt;
  const auto found = table->find(std::string(cursor_id));
  if (found == table->end()) return std::nullopt;
  auto path = meta.resolve(found->second.image_path);
  if (!path) return std::nullopt;
  return CursorImage{std::move(*path), found->second.hotspot};
}

}  // namespace rix::project
