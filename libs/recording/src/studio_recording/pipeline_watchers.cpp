#include "rix/recording/studio_recording/pipeline_watchers.h"

#include "rix/log/log.h"
#include "rix/rt/task.h"

namespace rix::recording {

namespace {
constexpr std::string_view kTarget = "rix_recording::studio_recording";

asio::awaitable<std::pair<std::size_t, Result<void, PipelineDoneError>>> wait_one(std::size_t index,
                                                                                  std::shared_ptr<PipelineDone> done) {
  auto wait = PipelineDone::wait(std::move(done));
  auto r = co_await std::move(wait);
  co_return std::pair(index, std::move(r));
}
}  // namespace

std::string_view to_string(RecordingTrack track) {
  switch (track) {
    case RecordingTrack::Display: return "Display";
    case RecordingTrack::Microphone: return "Microphone";
    case RecordingTrack::Camera: return "Camera";
    case RecordingTrack::SystemAudio: return "SystemAudio";
  }
  return "Display";
}

asio::awaitable<void> watch_pipeline_failures(std::vector<WatchedPipeline> pipelines, TrackFailures failures,
                                              FatalErrorSender fatal) {
  rt::JoinSet<std::pair<std::size_t, Result<void, PipelineDoneError>>> set;
  for (std::size_t i = 0; i < pipelines.size(); ++i) set.spawn(wait_one(i, pipelines[i].done));
  for (;;) {
    auto next = set.join_next();
    auto joined = co_await std::move(next);
    if (!joined) break;
    if (!*joined) continue;
    auto& [index, result] = **joined;
    if (result) continue;
    const auto& p = pipelines[index];
    const auto text = result.error().display();
    if (!p.required) {
      log::warn(kTarget, "Optional recording track failed during runtime",
                {{"track", to_string(p.track)}, {"error", text}});
    }
    failures->lock()->push_back(TrackFailure{text, 0, p.track});
    if (p.required) {
      const auto shared = result.error().shared();
      fatal.send_modify([&](std::optional<std::shared_ptr<const Error>>& v) {
        if (!v) v = shared;
      });
    }
  }
  // Dropping the sender tells its watchers no further failure will come.
  { auto closing = std::move(fatal); }
}

asio::awaitable<void> stop_optional_tracks_with_display(std::shared_ptr<PipelineDone> display,
                                                        std::vector<rt::CancellationToken> optional_stops) {
  auto wait = PipelineDone::wait(std::move(display));
  co_await std::move(wait);
  for (const auto& t : optional_stops) t.cancel();
}

rt::JoinHandle<void> spawn_watcher(std::vector<WatchedPipeline> pipelines,
                                   std::vector<rt::CancellationToken> optional_stops, TrackFailures failures,
                                   FatalErrorSender fatal) {
  std::shared_ptr<PipelineDone> display;
  for (const auto& p : pipelines)
    if (p.track == RecordingTrack::Display) display = p.done;
  if (display) rt::spawn(stop_optional_tracks_with_display(display, std::move(optional_stops))).detach();
  return rt::spawn(watch_pipeline_failures(std::move(pipelines), std::move(failures), std::move(fatal)));
}

}  // namespace rix::recording
