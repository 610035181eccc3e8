#include "rix/recording/sources/screen_capture/macos/video_source.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "rix/log/log.h"
#include "rix/rt/task.h"

namespace rix::recording::sources::screen_capture::macos {

namespace {

using namespace asio::experimental::awaitable_operators;

constexpr auto kStopLimit = std::chrono::seconds(5);

// Marks the stream that runs now as stopped (the system or the user ended
// it; its capture thread is gone).
void mark_current_stopped(CapturerSlot& slot, const StreamPair& initial) {
  std::lock_guard lock(slot.mutex);
  const StreamPair& current = slot.current ? *slot.current : initial;
  current.started->store(false);
}

// Hands captured frames on in order, waiting for room; ends when the frame
// channel or the pipeline's channel closes, or when the source token is
// cancelled (what is queued then is offered without waiting).
asio::awaitable<void> forward_frames(std::shared_ptr<VideoFrameReceiver> frames, VideoFrameSender tx,
                                     rt::CancellationToken token) {
  for (;;) {
    if (token.is_cancelled()) break;
    auto recv = frames->recv();
    auto cancelled = token.cancelled();
    auto race = std::move(recv) || std::move(cancelled);
    auto next = co_await std::move(race);
    if (next.index() == 1) break;
    auto& frame = std::get<0>(next);
    if (!frame) co_return;
    auto send = tx.send(std::move(*frame));
    auto sent = co_await std::move(send);
    if (!sent) co_return;
  }
  while (auto frame = frames->try_recv()) {
    if (!tx.try_send(std::move(*frame))) break;
  }
}

asio::awaitable<Status> stop_both(std::optional<StreamPair> replacement, StreamPair initial) {
  Status result;
  if (replacement) {
    auto stop = stop_stream(*replacement);
    result = co_await std::move(stop);
  }
  auto stop_initial = stop_stream(initial);
  auto initial_result = co_await std::move(stop_initial);
  if (result && !initial_result) result = std::move(initial_result);
  co_return result;
}

}  // namespace

asio::awaitable<Status> forward_stall_events(rt::CancellationToken token, HealthReceiver rx, HealthSender health) {
  for (;;) {
    if (token.is_cancelled()) co_return Status();
    auto recv = rx.recv();
    auto cancelled = token.cancelled();
    auto race = std::move(recv) || std::move(cancelled);
    auto next = co_await std::move(race);
    if (next.index() == 1) co_return Status();
    auto& event = std::get<0>(next);
    if (!event) co_return Status();
    emit_health(health, std::move(*event));
  }
}

asio::awaitable<Result<StreamPair>> rebuild_capturer(const StreamParams& params, const StreamChannels& channels) {
  const auto displays = tarko_targets::DisplayImpl::list(params.x_display);
  const bool listed = std::any_of(displays.begin(), displays.end(),
                                  [&](const tarko_targets::DisplayImpl& d) { return d.id() == params.display; });
  if (!listed)
    co_return std::unexpected(Error(fmt::format("Display not found during restart: {}", params.display.value)));
  auto capturer = build_capturer(params, channels, "restart", false);
  if (!capturer) co_return std::unexpected(capturer.error());
  StreamPair pair{std::make_shared<std::atomic<bool>>(false), std::make_shared<tvk::Capturer>(std::move(*capturer))};
  auto start = start_stream(pair);
  auto started = co_await std::move(start);
  if (!started) co_return std::unexpected(started.error());
  co_return pair;
}

asio::awaitable<Status> monitor_stream(MonitorInputs in) {
  std::uint32_t restarts = 0;
  for (;;) {
    auto wait = next_stop_error(&in.stop_errors, in.source_token);
    auto [outcome, error] = co_await std::move(wait);
    if (outcome == StopWait::Ended) co_return Status();
    if (outcome == StopWait::Lagged) {
      log::warn(kTarget, "Screen capture error channel lagged; continuing");
      continue;
    }
    if (is_user_stop_error(error)) {
      mark_current_stopped(*in.slot, in.initial);
      log::info(kTarget, "Screen capture stream stopped from macOS sharing controls");
      in.shared_cell->store(true);
      in.pipeline_stop.cancel();
      co_return Status();
    }
    if (!is_system_stop_error(error)) co_return fail(error.message);

    if (in.source_token.is_cancelled()) co_return Status();
    mark_current_stopped(*in.slot, in.initial);
    if (restarts >= kMaxRestarts) {
      log::error(kTarget, "Screen capture failed after max restart attempts",
                 {{"restart_count", restarts}, {"max_restarts", kMaxRestarts}});
      co_return fail(kDisplayUnavailable);
    }
    ++restarts;
    log::warn(kTarget, "Screen capture stream stopped by system, attempting restart",
              {{"restart_count", restarts}, {"max_restarts", kMaxRestarts}, {"reason", error.message}});
    emit_health(in.health, PipelineHealthEvent::SourceRestarting{});
    auto pause = rt::sleep(in.restart_pause);
    co_await std::move(pause);
    if (in.source_token.is_cancelled()) co_return Status();

    const auto displays = tarko_targets::DisplayImpl::list(in.params.x_display);
    const bool listed = std::any_of(displays.begin(), displays.end(),
                                    [&](const tarko_targets::DisplayImpl& d) { return d.id() == in.params.display; });
    if (!listed) {
      log::error(kTarget, "Capture target display is gone; aborting restart",
                 {{"display_id", in.params.display.value}});
      emit_health(in.health, PipelineHealthEvent::CaptureTargetLost{"display"});
      co_return fail(fmt::format("Capture target display disappeared: {}", in.params.display.value));
    }

    auto rebuild = rebuild_capturer(in.params, in.channels);
    auto rebuilt = co_await std::move(rebuild);
    if (!rebuilt) {
      log::error(kTarget, "Failed to restart macOS screen capture",
                 {{"restart_count", restarts}, {"error", rebuilt.error().display()}});
      co_return fail(
          fmt::format("Screen capture restart failed after {} attempts: {}", restarts, rebuilt.error().display()));
    }
    std::optional<StreamPair> released;
    bool source_stopped = false;
    {
      std::lock_guard lock(in.slot->mutex);
      if (in.slot->closed) {
        source_stopped = true;
      } else {
        released = std::exchange(in.slot->current, std::move(*rebuilt));
      }
    }
    if (source_stopped) {
      // The source stopped while the stream was rebuilt: nobody else would
      // stop this one.
      auto stop = stop_stream(*rebuilt);
      (void)co_await std::move(stop);
      co_return Status();
    }
    released.reset();
    log::info(kTarget, "macOS screen capture restarted successfully", {{"restart_count", restarts}});
    emit_health(in.health, PipelineHealthEvent::SourceRestarted{});
  }
}

VideoSource::VideoSource(StreamPair initial, std::shared_ptr<CapturerSlot> slot,
                         std::shared_ptr<VideoFrameReceiver> frames, media_info::VideoInfo info,
                         rt::CancellationToken token, HealthSender health,
                         std::shared_ptr<VideoCaptureCounters> counters)
    : initial_(std::move(initial)),
      slot_(std::move(slot)),
      frames_(std::move(frames)),
      info_(info),
      token_(std::move(token)),
      health_(std::move(health)),
      counters_(std::move(counters)) {}

asio::awaitable<Result<std::shared_ptr<VideoSource>>> VideoSource::setup(Config config, SetupCtx& ctx) {
  // The source's tasks end with the source's stop and with the pipeline's,
  // so that a source whose start failed (and is never stopped) does not keep
  // them running.
  auto token = ctx.stop.child_token();
  if (config.health) {
    ctx.pool->spawn("screen-capture-stall-forwarder",
                    forward_stall_events(token, std::move(*config.health), ctx.health));
  }
  auto slot = std::make_shared<CapturerSlot>();
  MonitorInputs monitor{std::move(config.stop_errors),
                        config.stream,
                        token,
                        slot,
                        ctx.shared_cell,
                        ctx.stop,
                        ctx.health,
                        config.params,
                        config.channels,
                        config.restart_pause};
  ctx.pool->spawn("screen-capture-monitor", monitor_stream(std::move(monitor)));
  co_return std::make_shared<VideoSource>(config.stream, std::move(slot), std::move(config.frames), config.info,
                                          std::move(token), ctx.health, config.channels.video_counters);
}

asio::awaitable<Status> VideoSource::start(VideoFrameSender tx) {
  // One hand-over task for the source's life; a second start finds the
  // stream running and leaves it alone.
  if (!forwarding_.exchange(true)) spawn_tracked(forward_frames(frames_, std::move(tx), token_)).detach();
  auto start = start_stream(initial_);
  auto started = co_await std::move(start);
  if (!started) co_return started;
  rt::spawn(monitor_video_stats(counters_, token_, health_)).detach();
  co_return Status();
}

asio::awaitable<Status> VideoSource::stop() {
  log::debug(kTarget, fmt::format("Capturer stopping after creating {} video frames", counters_->frames.load()));
  token_.cancel();
  std::optional<StreamPair> replacement;
  {
    std::lock_guard lock(slot_->mutex);
    slot_->closed = true;
    replacement = std::exchange(slot_->current, std::nullopt);
  }
  auto bounded = rt::timeout(kStopLimit, stop_both(std::move(replacement), initial_));
  auto stopped = co_await std::move(bounded);
  if (!stopped) {
    log::error(kTarget, "Screen capturer stop timed out after 5s");
    co_return fail("Screen capturer stop timed out after 5s — native resources may not be fully released",
                   ErrorKind::TimedOut);
  }
  co_return std::move(*stopped);
}

StreamPair VideoSource::current_stream() const {
  std::lock_guard lock(slot_->mutex);
  return slot_->current ? *slot_->current : initial_;
}

}  // namespace rix::recording::sources::screen_capture::macos
