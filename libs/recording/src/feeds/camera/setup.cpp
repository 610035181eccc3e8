// Camera set-up: the outcome future, the set-up worker task, the
// "camera-capture" thread and the capture thread's body (start with a retry
// in compatibility mode, reporting, running until stopped).

#include "rix/recording/feeds/camera/setup.h"

#include <thread>

#include <asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "rix/camera_avfoundation/sample_buffer.h"
#include "rix/log/log.h"
#include "rix/recording/feeds/camera/capture_attempt.h"
#include "rix/recording/feeds/camera/format_selection.h"
#include "rix/rt/oneshot.h"
#include "rix/rt/task.h"
#include "rix/rt/thread.h"

namespace rix::recording::feeds::camera {
namespace {

using Kind = SetInputError::Kind;
using namespace std::chrono_literals;

// Everything the camera thread owns, moved into it whole.
struct CameraThread {
  SetupInputs in;
  StopReceiver stop_rx;
  std::optional<StopSender> own_stop;
  std::optional<SetupPermits::Permit> permit;
  std::optional<rt::OneshotSender<CameraSetupOutcome>> outcome;

  void send_outcome(CameraSetupOutcome value) {
    if (!outcome) return;
    auto tx = std::move(*outcome);
    outcome.reset();
    (void)tx.send(std::move(value));
  }
  // A stop message waiting (a disconnected channel is not one).
  bool stop_pending() { return stop_rx.try_recv().has_value(); }
};

asio::awaitable<void> resolve_outcome(SharedSetupOutcome shared, rt::OneshotReceiver<CameraSetupOutcome> rx,
                                      rt::CancellationToken token, std::chrono::steady_clock::time_point deadline) {
  using namespace asio::experimental::awaitable_operators;
  const auto now = std::chrono::steady_clock::now();
  auto cancelled = token.cancelled();
  auto received = rt::timeout(deadline > now ? deadline - now : 0ms, rx.recv());
  auto race = std::move(cancelled) || std::move(received);
  auto result = co_await std::move(race);
  CameraSetupOutcome outcome = std::unexpected(SetInputError(Kind::SetupCancelled));
  if (!token.is_cancelled() && result.index() == 1) {
    auto& got = std::get<1>(result);
    if (!got) {
      outcome = std::unexpected(SetInputError(Kind::Timeout, "deadline has elapsed"));
    } else if (!*got) {
      outcome = std::unexpected(SetInputError(Kind::BuildStreamCrashed));
    } else {
      outcome = std::move(**got);
    }
  }
  // An error ends the set-up: its capture (if any) stops at its next check.
  if (!outcome) token.cancel();
  shared.resolve(std::move(outcome));
}

asio::awaitable<void> report_setup_failure(SharedSetupOutcome outcome, FeedLink feed, DeviceOrModelID id,
                                           std::uint64_t attempt) {
  auto wait = outcome.wait();
  auto result = co_await std::move(wait);
  if (result) co_return;
  auto ref = feed.lock();
  if (!ref) co_return;
  auto tell = ref->tell(InputConnectFailed{std::move(id), attempt});
  (void)co_await std::move(tell);
}

void stop_handle(rix::camera::CaptureHandle& handle, const CameraTimings& timings) {
  handle.stop_capturing(timings.capture_stop_limit);
}

bool retried_kind(const SetInputError& e) { return e.kind() == Kind::Timeout || e.kind() == Kind::StartCapturing; }

// The capture thread's body.
void run_capture(CameraThread& t) {
  const auto& in = t.in;
  if (in.token.is_cancelled() || t.stop_pending()) return;

  std::optional<CameraInfo> camera;
  for (auto& c : rix::camera::list_cameras()) {
    if (in.id.matches(c)) {
      camera = std::move(c);
      break;
    }
  }
  if (!camera) return t.send_outcome(std::unexpected(SetInputError(Kind::DeviceNotFound)));
  auto format = select_camera_format(*camera, in.preference);
  if (!format) return t.send_outcome(std::unexpected(format.error()));

  log::info(kTarget, "Starting camera capture",
            {{"camera", camera->display_name},
             {"width", format->width},
             {"height", format->height},
             {"frame_rate", round2(format->frame_rate)},
             {"pixel_format", camera_avfoundation::code_text(format->native.code)}});

  auto attempt = start_camera_capture_attempt(*format, *camera, in.recipients, false, in.timings);
  if (!attempt && retried_kind(attempt.error()) && !t.stop_pending()) {
    log::warn(kTarget,
              fmt::format("Camera produced no frames in native mode ({}), retrying in compatibility mode",
                          attempt.error().display()),
              {{"camera", camera->display_name}});
    std::this_thread::sleep_for(in.timings.compatibility_delay);
    attempt = start_camera_capture_attempt(*format, *camera, in.recipients, true, in.timings);
    if (attempt) log::info(kTarget, "Camera capture recovered in compatibility mode");
  }
  if (!attempt) return t.send_outcome(std::unexpected(attempt.error()));

  if (in.token.is_cancelled()) return stop_handle(attempt->handle, in.timings);
  InputConnected connected{*t.own_stop, attempt->camera, in.id, in.preference, in.attempt, attempt->video_info};

  if (!in.lock_generation) {
    auto tx = std::move(*t.outcome);
    t.outcome.reset();
    if (!tx.send(connected)) return stop_handle(attempt->handle, in.timings);
    if (auto feed = in.feed.lock()) (void)feed->ask_blocking(std::move(connected));
  } else {
    auto feed = in.feed.lock();
    std::expected<bool, rt::ActorError> reply = std::unexpected(rt::ActorError(rt::ActorError::Kind::NotRunning));
    if (feed) reply = feed->ask_blocking(LockedInputReconnected{connected, *in.lock_generation});
    if (!reply) {
      log::error(kTarget, fmt::format("Failed to update locked camera state for {}", in.id.debug()),
                 {{"err", reply.error().display()}});
      t.send_outcome(std::unexpected(SetInputError(Kind::BuildStreamCrashed)));
      return stop_handle(attempt->handle, in.timings);
    }
    if (!*reply) {
      log::warn(kTarget, fmt::format("Locked camera state changed before reconnecting {}", in.id.debug()));
      t.send_outcome(std::unexpected(SetInputError(Kind::BuildStreamCrashed)));
      return stop_handle(attempt->handle, in.timings);
    }
    t.send_outcome(std::move(connected));
    (void)feed->ask_blocking(FinalizePendingRelease{in.id, in.attempt});
  }

  if (in.token.is_cancelled()) return stop_handle(attempt->handle, in.timings);
  if (t.permit) t.permit->release();
  log::debug(kTarget, fmt::format("Camera capture thread: waiting for done signal for {}", in.id.debug()));
  t.own_stop.reset();
  if (t.stop_rx.recv_blocking()) {
    log::debug(kTarget, fmt::format("Camera capture thread: stop signal received for {}", in.id.debug()));
  } else {
    log::debug(kTarget, fmt::format("Camera capture thread: stop signal channel closed for {}", in.id.debug()));
  }
  stop_handle(attempt->handle, in.timings);
  std::this_thread::sleep_for(in.timings.stop_settle);
  log::debug(kTarget, fmt::format("Camera capture thread: capture closed for {}", in.id.debug()));
}

void camera_thread_main(CameraThread t) {
  if (t.in.token.is_cancelled()) return;
  // The body blocks this thread outright (it is the camera's own thread), so
  // it needs no runtime of its own.
  std::lock_guard worker(camera_worker_lock());
  run_capture(t);
}

asio::awaitable<void> setup_camera(std::shared_ptr<CameraThread> thread) {
  auto& in = thread->in;
  std::optional<SetInputError> error;
  for (;;) {
    if (in.token.is_cancelled()) {
      error = SetInputError(Kind::SetupCancelled);
      break;
    }
    if (in.permits->closed()) {
      error = SetInputError(Kind::StartCapturing, "Camera setup is unavailable: the set-up semaphore is closed");
      break;
    }
    if (auto permit = SetupPermits::try_acquire(in.permits)) {
      thread->permit.emplace(std::move(*permit));
      break;
    }
    auto wait = rt::sleep(10ms);
    co_await std::move(wait);
  }
  if (!error && in.token.is_cancelled()) {
    thread->permit.reset();
    error = SetInputError(Kind::SetupCancelled);
  }
  if (!error) {
    auto spawned = rt::Thread<void>::spawn("camera-capture",
                                           [t = std::move(*thread)]() mutable { camera_thread_main(std::move(t)); });
    if (spawned) co_return;  // detached when the Thread goes
    error = SetInputError(Kind::StartCapturing,
                          fmt::format("Could not start camera worker: {}", spawned.error().display()));
  }
  log::debug(kTarget, "Camera setup worker did not start", {{"error", error->display()}});
}

}  // namespace

std::mutex& camera_worker_lock() {
  static std::mutex lock;
  return lock;
}

std::pair<SharedSetupOutcome, StopSender> spawn_camera_setup(SetupInputs inputs) {
  auto [outcome_tx, outcome_rx] = rt::oneshot<CameraSetupOutcome>();
  auto [stop_tx, stop_rx] = stop_channel();
  const auto deadline = std::chrono::steady_clock::now() + inputs.timings.setup_deadline;
  SharedSetupOutcome shared;
  auto rt = rt::Handle::current();
  rt.spawn(resolve_outcome(shared, std::move(outcome_rx), inputs.token, deadline));
  if (!inputs.lock_generation) rt.spawn(report_setup_failure(shared, inputs.feed, inputs.id, inputs.attempt));
  auto thread = std::make_shared<CameraThread>(
      CameraThread{std::move(inputs), std::move(stop_rx), stop_tx, std::nullopt, std::move(outcome_tx)});
  rt.spawn(setup_camera(std::move(thread)));
  return {shared, stop_tx};
}

}  // namespace rix::recording::feeds::camera
