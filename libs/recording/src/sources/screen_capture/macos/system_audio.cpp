#include "rix/recording/sources/screen_capture/macos/system_audio.h"

#include "rix/log/log.h"
#include "rix/rt/task.h"

namespace rix::recording::sources::screen_capture::macos {

namespace {
constexpr std::uint32_t kToleratedSystemStops = 3;

asio::awaitable<Status> cancel_source(rt::CancellationToken token) {
  token.cancel();
  co_return Status();
}
}  // namespace

asio::awaitable<Status> supervise_system_audio(SystemAudioSupervision in) {
  std::uint32_t system_stop_count = 0;
  for (;;) {
    auto wait = next_stop_error(&in.stop_errors, in.token);
    auto [outcome, error] = co_await std::move(wait);
    if (outcome == StopWait::Ended) co_return Status();
    if (outcome == StopWait::Lagged) continue;
    if (is_user_stop_error(error)) {
      in.started->store(false);
      log::info(kTarget, "Screen capture audio stream stopped from macOS sharing controls");
      in.shared_cell->store(true);
      in.pipeline_stop.cancel();
      co_return Status();
    }
    if (!is_system_stop_error(error)) co_return fail(error.message);
    ++system_stop_count;
    if (system_stop_count > kToleratedSystemStops) {
      log::warn(kTarget, "Screen capture audio stream stopped by the system (exhausted restarts)");
      co_return fail(kDisplayUnavailable);
    }
    log::warn(kTarget, "Screen capture audio stream stopped by system, waiting for restart",
              {{"system_stop_count", system_stop_count}});
    // Only the wait runs now; a cancellation meanwhile is seen after it.
    auto pause = rt::sleep(in.wait_after_stop);
    co_await std::move(pause);
  }
}

asio::awaitable<Result<ErasedAudioSource>> SystemAudioSource::setup(SystemAudioSource source,
                                                                    AudioFrameSender pipeline_tx, SetupCtx& ctx) {
  // The source's stop token, ended by the source's stop and by the
  // pipeline's (so that the task never outlives its pipeline).
  auto stop_token = ctx.stop.child_token();
  ctx.pool->spawn("system-audio", supervise_system_audio(SystemAudioSupervision{
                                      stop_token.child_token(), std::move(source.stop_errors_), source.stream_.started,
                                      ctx.shared_cell, ctx.stop, source.wait_after_stop_}));
  rt::spawn(monitor_system_audio_stats(source.counters_, stop_token)).detach();
  ChannelAudioSource channel(std::move(source.frames_), system_audio_info());
  auto forward = ChannelAudioSource::setup(std::move(channel), std::move(pipeline_tx), ctx);
  auto forwarding = co_await std::move(forward);
  if (!forwarding) {
    stop_token.cancel();
    co_return std::unexpected(forwarding.error());
  }
  // The stream itself belongs to the screen source, which starts and stops
  // it; stopping this source ends its own task and statistics.
  co_return ErasedAudioSource(system_audio_info(), [stop_token] { return cancel_source(stop_token); });
}

AudioSourceBox SystemAudioSource::boxed() && {
  AudioSourceBox box;
  box.info = system_audio_info();
  box.setup = [src = std::make_shared<SystemAudioSource>(std::move(*this))](AudioFrameSender tx, SetupCtx& ctx) {
    return SystemAudioSource::setup(std::move(*src), std::move(tx), ctx);
  };
  return box;
}

}  // namespace rix::recording::sources::screen_capture::macos
