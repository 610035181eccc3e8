// The microphone's set-up: the set-up task, the worker thread and the
// follow-up tasks that report to the feed.

#include "rix/recording/feeds/microphone/setup.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>

#include <algorithm>
#include <thread>

#include "rix/log/log.h"
#include "rix/pulse/introspect.h"
#include "rix/pulse/record_stream.h"
#include "pulse_format.h"
#include "rix/recording/feeds/microphone/feed.h"
#include "rix/rt/thread.h"

namespace rix::recording::feeds::microphone {
namespace {

constexpr std::string_view kTarget = "rix_recording::feeds::microphone";
// How often a worker whose stream runs looks whether the feed still exists.
constexpr auto kFeedCheckInterval = std::chrono::milliseconds(100);
constexpr double kMaxCompensationSecs = 0.5;
constexpr auto kQueryTime = std::chrono::seconds(2);

std::optional<pulse::RecordFormat> record_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::U8: return pulse::RecordFormat::U8;
    case SampleFormat::I16: return pulse::RecordFormat::S16;
    case SampleFormat::I32: return pulse::RecordFormat::S32;
    case SampleFormat::F32: return pulse::RecordFormat::F32;
    default: return std::nullopt;
  }
}

timestamp::Instant instant_of(std::int64_t ns) {
  if (ns < 0) ns = 0;
  return {ns / 1'000'000'000, static_cast<std::uint32_t>(ns % 1'000'000'000)};
}

}  // namespace

std::string SetInputError::display() const {
  switch (kind_) {
    case Kind::Locked: return "FeedLocked";
    case Kind::DeviceNotFound: return "DeviceNotFound";
    case Kind::BuildStreamCrashed: return "BuildStreamCrashed";
    case Kind::SetupCancelled: return "Microphone setup was cancelled by a newer selection";
    case Kind::SetupTimedOut: return "Timed out opening the microphone. Reconnect it or choose another microphone.";
    case Kind::BuildStream: return fmt::format("BuildStream: {}", detail_);
    case Kind::PlayStream: return fmt::format("PlayStream: {}", detail_);
  }
  return "BuildStreamCrashed";
}

Error SetInputError::to_error() const {
  switch (kind_) {
    case Kind::Locked: return Error(display(), ErrorKind::Busy);
    case Kind::DeviceNotFound: return Error(display(), ErrorKind::NotFound);
    case Kind::SetupCancelled: return Error(display(), ErrorKind::Cancelled);
    case Kind::SetupTimedOut: return Error(display(), ErrorKind::TimedOut);
    default: return Error(display(), ErrorKind::Io);
  }
}

// ---- Outcome ----------------------------------------------------------------

bool SetupOutcomeCell::resolve(SetupOutcome outcome) {
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(mutex_);
    if (value_) return false;
    value_ = std::move(outcome);
    waiters_.wake_all();
    hooks.swap(hooks_);
  }
  for (auto& h : hooks) h();
  return true;
}

std::optional<SetupOutcome> SetupOutcomeCell::peek() const {
  std::lock_guard lock(mutex_);
  return value_;
}

void SetupOutcomeCell::on_resolve(std::function<void()> hook) {
  {
    std::lock_guard lock(mutex_);
    if (!value_) {
      hooks_.push_back(std::move(hook));
      return;
    }
  }
  hook();
}

asio::awaitable<SetupOutcome> SetupOutcomeCell::wait(std::shared_ptr<SetupOutcomeCell> cell) {
  auto waiting = rt::park_until([cell](auto& source) -> std::optional<SetupOutcome> {
    std::lock_guard lock(cell->mutex_);
    if (cell->value_) return cell->value_;
    cell->waiters_.add(source.waker());
    return std::nullopt;
  });
  auto outcome = co_await std::move(waiting);
  co_return outcome;
}

std::optional<SetupOutcome> SetupOutcomeCell::wait_blocking_for(std::chrono::steady_clock::duration limit) const {
  return rt::block_until(
      [this](auto& source) -> std::optional<SetupOutcome> {
        std::lock_guard lock(mutex_);
        if (value_) return value_;
        waiters_.add(source.waker());
        return std::nullopt;
      },
      std::chrono::steady_clock::now() + limit);
}

OutcomeReporter::~OutcomeReporter() {
  if (cell_) cell_->resolve(std::unexpected(SetInputError(SetInputError::Kind::BuildStreamCrashed)));
}

void OutcomeReporter::report(SetupOutcome outcome) {
  if (auto cell = std::move(cell_)) cell->resolve(std::move(outcome));
}

// ---- Semaphore --------------------------------------------------------------

std::shared_ptr<SetupSemaphore> SetupSemaphore::create(std::size_t permits) {
  return std::make_shared<SetupSemaphore>(permits);
}

asio::awaitable<std::expected<SetupSemaphore::Permit, std::string>> SetupSemaphore::acquire(
    std::shared_ptr<SetupSemaphore> semaphore) {
  auto waiting = rt::park_until([semaphore](auto& source) -> std::optional<std::expected<Permit, std::string>> {
    std::lock_guard lock(semaphore->mutex_);
    if (semaphore->closed_) return std::expected<Permit, std::string>(std::unexpect, "semaphore closed");
    if (semaphore->available_ > 0) {
      --semaphore->available_;
      return std::expected<Permit, std::string>(Permit(semaphore));
    }
    semaphore->waiters_.add(source.waker());
    return std::nullopt;
  });
  auto r = co_await std::move(waiting);
  co_return r;
}

void SetupSemaphore::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  waiters_.wake_all();
}

std::size_t SetupSemaphore::available() const {
  std::lock_guard lock(mutex_);
  return available_;
}

void SetupSemaphore::give_back() {
  std::lock_guard lock(mutex_);
  ++available_;
  waiters_.wake_one();
}

// ---- Set-up task --------------------------------------------------------------

std::string worker_thread_name(std::uint32_t number) { return fmt::format("microphone-input-{}", number); }

asio::awaitable<void> run_microphone_setup(SetupTask task) {
  using namespace asio::experimental::awaitable_operators;
  const std::string name = worker_thread_name(task.number);
  auto token = task.token;
  auto semaphore = task.semaphore;
  std::optional<SetInputError> failure;
  std::optional<SetupSemaphore::Permit> permit;

  // The token's cancellation takes precedence over a permit that becomes
  // free at the same time.
  if (token.is_cancelled()) {
    failure = SetInputError(SetInputError::Kind::SetupCancelled);
  } else {
    auto cancelled = token.cancelled();
    auto acquiring = SetupSemaphore::acquire(semaphore);
    auto race = std::move(cancelled) || std::move(acquiring);
    auto first = co_await std::move(race);
    if (first.index() == 0 || token.is_cancelled()) {
      failure = SetInputError(SetInputError::Kind::SetupCancelled);
      // A permit won in the same instant goes straight back.
      if (first.index() == 1 && std::get<1>(first)) std::get<1>(first)->release();
    } else if (!std::get<1>(first)) {
      failure = SetInputError(SetInputError::Kind::BuildStream,
                              fmt::format("Microphone setup is unavailable: {}", std::get<1>(first).error()));
    } else {
      permit = std::move(*std::get<1>(first));
    }
  }

  if (!failure) {
    // Shared with the thread's body, so that a thread that cannot start
    // leaves the reporter here to tell why.
    struct Handover {
      WorkerContext context;
      SetupSemaphore::Permit permit;
      OutcomeReporter reporter;
    };
    auto handover =
        std::make_shared<Handover>(Handover{std::move(*task.context), std::move(*permit), std::move(*task.status)});
    task.context.reset();
    task.status.reset();
    auto started = rt::Thread<void>::spawn(name, [handover]() {
      run_microphone_worker(std::move(handover->context), std::move(handover->permit), std::move(handover->reporter));
    });
    if (!started) {
      handover->permit.release();
      handover->reporter.report(std::unexpected(
          SetInputError(SetInputError::Kind::BuildStream,
                        fmt::format("Could not start microphone worker: {}", started.error().display()))));
    }
    // Nobody joins the worker: dropping the Thread detaches it.
  }
  token = rt::CancellationToken();
  semaphore.reset();
  if (failure) task.status->report(std::unexpected(*failure));
  co_return;
}

// ---- Worker thread --------------------------------------------------------------

void run_microphone_worker(WorkerContext context, SetupSemaphore::Permit permit, OutcomeReporter reporter) {
  auto cancelled = [&] { return context.token.is_cancelled(); };
  auto fail_with = [&](SetInputError::Kind kind, std::string detail = {}) {
    reporter.report(std::unexpected(SetInputError(kind, std::move(detail))));
  };
  if (cancelled()) return;
  // One look at the server serves the lookup, the latency and the source's
  // name, so they agree about the device.
  auto snapshot =
      pulse::introspect({.server = context.server,
                         .client_name = "lumivo",
                         .deadline = std::min(context.deadline, std::chrono::steady_clock::now() + kQueryTime),
                         .cancelled = cancelled});
  // Past the deadline the set-up's own time-out tells the outcome.
  if (cancelled() || (!snapshot && std::chrono::steady_clock::now() >= context.deadline)) return;
  auto library = pulse_device_library(snapshot);
  const auto found = device_with_settings(*library, context.label, context.settings);
  if (!found) return fail_with(SetInputError::Kind::DeviceNotFound);
  const auto [device, config] = *found;

  auto properties = audio::pulse_device_properties(*snapshot);
  const auto estimate = audio::estimate_input_latency(*properties, config.sample_rate, 1024, context.label);
  const double compensation_secs = std::clamp(estimate.total_secs, 0.0, kMaxCompensationSecs);
  log::info(kTarget, "Microphone latency compensation",
            {{"compensation_ms", compensation_secs * 1000.0}, {"input_id", context.input_id}});
  const BufferChoice buffer = input_stream_config(config, context.label, estimate.transport);

  if (cancelled()) return;
  auto source = pulse_source_name(*snapshot, device.id);
  if (!source) return fail_with(SetInputError::Kind::BuildStream, source.error().display());
  const auto format = record_format(config.sample_format);
  if (!format) {
    return fail_with(SetInputError::Kind::BuildStream,
                     fmt::format("unsupported sample format {}", sample_format_name(config.sample_format)));
  }

  auto data = std::make_shared<MicrophoneDataCallback>(
      MicrophoneDataCallback::Config{
          config.sample_rate, config.channels, config.sample_format, context.input_id,
          timestamp::Duration::from_nanos(static_cast<std::uint64_t>(compensation_secs * 1e9)),
          timestamp::host_timebase()},
      context.samples, context.dropped);
  auto errors = std::make_shared<MicrophoneErrorHandler>(context.errors);
  pulse::RecordOptions options;
  options.server = context.server;
  options.stream_name = fmt::format("Microphone ({})", context.label);
  options.source = *source;
  options.spec = {*format, config.sample_rate, static_cast<std::uint8_t>(config.channels)};
  options.fragment_frames = buffer.fixed ? buffer.frames : 0;
  options.deadline = context.deadline;
  options.cancelled = cancelled;
  pulse::RecordCallbacks callbacks{[data](std::span<const std::byte> bytes, const pulse::CaptureTimes& t) {
                                     (*data)(bytes, CallbackInfo{instant_of(t.callback_ns), instant_of(t.capture_ns)});
                                   },
                                   [errors](const Error& e) { (*errors)(e); }};
  auto stream = pulse::RecordStream::open(std::move(options), std::move(callbacks));
  if (!stream) {
    const auto kind = stream.error().kind();
    if (kind == ErrorKind::Cancelled || kind == ErrorKind::TimedOut) return;
    return fail_with(SetInputError::Kind::BuildStream, stream.error().display());
  }
  log::debug(kTarget, "Microphone stream opened",
             {{"input_id", context.input_id}, {"source", *source}, {"fragment_frames", (*stream)->fragment_frames()}});
  if (cancelled()) return;
  if (auto played = (*stream)->start(context.deadline); !played) {
    const auto kind = played.error().kind();
    if (kind == ErrorKind::Cancelled || kind == ErrorKind::TimedOut) return;
    return fail_with(SetInputError::Kind::PlayStream, played.error().display());
  }
  reporter.report(ConnectedStream{device, config});
  permit.release();

  for (;;) {
    auto r = context.stop.recv_blocking_for(kFeedCheckInterval);
    if (r) break;
    if (r.error() == rt::TryRecvError::Disconnected) {
      log::info(kTarget, "Microphone shutdown signal channel closed, ending stream");
      break;
    }
    if (context.feed_alive && !context.feed_alive()) {
      log::info(kTarget, "Microphone actor shut down, ending stream");
      break;
    }
  }
  stream->reset();
}

// ---- Follow-up tasks -------------------------------------------------------------

asio::awaitable<void> report_open_setup(std::shared_ptr<SetupOutcomeCell> outcome, rt::Sender<std::monostate> stop,
                                        std::string label, std::uint32_t number, rt::ActorRef<MicrophoneFeed> feed) {
  auto waiting = SetupOutcomeCell::wait(outcome);
  auto r = co_await std::move(waiting);
  if (r) {
    auto told = feed.tell(InputConnected{std::move(stop), std::move(label), r->device, r->config, number});
    (void)co_await std::move(told);
  } else {
    auto told = feed.tell(InputConnectFailed{number});
    (void)co_await std::move(told);
  }
}

asio::awaitable<void> report_locked_setup(std::shared_ptr<SetupOutcomeCell> outcome, rt::Sender<std::monostate> stop,
                                          std::string label, std::uint32_t number, std::uint64_t lock_generation,
                                          std::uint32_t previous_input_id, rt::ActorRef<MicrophoneFeed> feed) {
  auto waiting = SetupOutcomeCell::wait(outcome);
  auto r = co_await std::move(waiting);
  if (!r) co_return;
  auto told = feed.tell(LockedInputReconnected{std::move(stop), std::move(label), r->device, lock_generation, r->config,
                                               previous_input_id, number});
  (void)co_await std::move(told);
}

}  // namespace rix::recording::feeds::microphone
