#pragma once
// The output duration of a project: the timeline's when it has one, else the
// recordings' (the longer of the segments' total and the first segment's
// camera recording).

#include <optional>
#include <span>

#include "rix/project/configuration.h"

namespace rix::rendering {

// `segment_durations`: every recording segment's duration in seconds;
// `camera_duration`: the first segment's camera recording's duration when it
// has one and it could be read (a failure to read it is dropped by the
// caller, as it is not needed).
double get_duration(std::span<const double> segment_durations, std::optional<double> camera_duration,
                    const project::ProjectConfiguration& project);

}  // namespace rix::rendering
