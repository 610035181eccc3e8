#pragma once
// The two watchers of a studio segment's pipelines. The failure watcher
// turns every pipeline that ends with an error into a recorded track
// failure, and makes a failure of the display track (the one the segment
// needs) fatal for the segment; the optional-track stopper ends the camera,
// microphone and system-audio pipelines as soon as the display pipeline has
// finished, whatever its outcome.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "rix/base/mutex.h"
#include "rix/recording/output_pipeline/core/pipeline.h"
#include "rix/rt/cancellation.h"
#include "rix/rt/join_handle.h"
#include "rix/rt/watch.h"

namespace rix::recording {

enum class RecordingTrack { Display, Microphone, Camera, SystemAudio };
// "Display", "Microphone", "Camera", "SystemAudio".
std::string_view to_string(RecordingTrack track);

struct TrackFailure {
  std::string message;
  std::uint8_t flag = 0;  // 0: found while the segment ran
  RecordingTrack track = RecordingTrack::Display;
};

using TrackFailures = std::shared_ptr<Mutex<std::vector<TrackFailure>>>;
// The segment's first fatal error; closed when no further failure can come.
using FatalErrorSender = rt::WatchSender<std::optional<std::shared_ptr<const Error>>>;
using FatalErrorReceiver = rt::WatchReceiver<std::optional<std::shared_ptr<const Error>>>;

struct WatchedPipeline {
  RecordingTrack track;
  bool required = false;
  std::shared_ptr<PipelineDone> done;
};

// Until every pipeline has finished: records each failure (warning for an
// optional track), sets the fatal error on the first required-track
// failure, then closes the fatal-error signal.
asio::awaitable<void> watch_pipeline_failures(std::vector<WatchedPipeline> pipelines, TrackFailures failures,
                                              FatalErrorSender fatal);

// Waits for the display pipeline's completion, then cancels the optional
// pipelines' stop tokens.
asio::awaitable<void> stop_optional_tracks_with_display(std::shared_ptr<PipelineDone> display,
                                                        std::vector<rt::CancellationToken> optional_stops);

// Starts both watchers on the current runtime; returns the failure
// watcher's handle.
rt::JoinHandle<void> spawn_watcher(std::vector<WatchedPipeline> pipelines,
                                   std::vector<rt::CancellationToken> optional_stops, TrackFailures failures,
                                   FatalErrorSender fatal);

}  // namespace rix::recording
