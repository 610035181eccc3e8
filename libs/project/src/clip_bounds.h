#pragma once
// Helpers the timeline queries share across their source files.

#include <optional>
#include <span>
#include <vector>

#include "rix/project/timeline_queries.h"

namespace rix::project {

// The length of a transition in effect, 0 without one.
double transition_length(const std::optional<EffectiveTransition>& t);

// The timeline starts S(0)..S(n - 1) of the clips and, last, S(n): the end of
// the last clip. `in_front` is effective_transitions() of the same timeline.
std::vector<double> clip_bounds(std::span<const TimelineSegment> clips,
                                std::span<const std::optional<EffectiveTransition>> in_front);

}  // namespace rix::project
