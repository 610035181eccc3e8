#include "rix/rendering/duration.h"

#include <cmath>

#include "rix/log/log.h"
#include "rix/project/timeline_queries.h"

namespace rix::rendering {

double get_duration(std::span<const double> segment_durations, std::optional<double> camera_duration,
                    const project::ProjectConfiguration& project) {
  double recordings = -0.0;
  for (const double d : segment_durations) recordings += d;
  if (camera_duration) {
    recordings = std::isnan(recordings) ? *camera_duration : std::fmax(recordings, *camera_duration);
    log::debug("rix_rendering", "Adjusted project duration using camera recording",
               {{"camera_duration", *camera_duration}});
  }
  if (project.timeline) return project::duration(*project.timeline);
  log::debug("rix_rendering", "Using recording duration without timeline", {{"max_duration", recordings}});
  return recordings;
}

}  // namespace rix::rendering
