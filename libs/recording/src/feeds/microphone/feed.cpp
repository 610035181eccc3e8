// The microphone feed actor: selection, lock, reconnection and fan-out.

#include "rix/recording/feeds/microphone/feed.h"

#include <utility>

#include "rix/log/log.h"
#include "rix/rt/task.h"

namespace rix::recording::feeds::microphone {
namespace {

constexpr std::string_view kTarget = "rix_recording::feeds::microphone";
using Clock = std::chrono::steady_clock;

// Owns a pending set-up's token: dropping it cancels the set-up, whose
// outcome then reads SetupCancelled unless it was already known.
class AttemptGuard {
 public:
  AttemptGuard(rt::CancellationToken token, std::shared_ptr<SetupOutcomeCell> cell)
      : token_(std::move(token)), cell_(std::move(cell)) {}
  AttemptGuard(AttemptGuard&& o) noexcept : token_(o.token_), cell_(std::move(o.cell_)) {}
  AttemptGuard& operator=(AttemptGuard&&) = delete;
  ~AttemptGuard() {
    if (!cell_) return;
    cell_->resolve(std::unexpected(SetInputError(SetInputError::Kind::SetupCancelled)));
    token_.cancel();
  }

 private:
  rt::CancellationToken token_;
  std::shared_ptr<SetupOutcomeCell> cell_;
};

struct ConnectingState {
  AttemptGuard guard;
  std::shared_ptr<SetupOutcomeCell> readiness;
  rt::Sender<std::monostate> stop;  // a clone of the set-up's stop sender
  std::uint32_t input_id = 0;
  std::string label;
};

struct OpenState {
  std::optional<ConnectingState> connecting;
  std::optional<AttachedState> attached;
};

struct LockedState {
  AttachedState attached;
  std::weak_ptr<LockToken> holder;
  bool live() const { return !holder.expired(); }
};

struct SenderEntry {
  std::optional<std::string> label;
  std::optional<Clock::time_point> full_since;
  std::optional<Clock::time_point> last_report;
  rt::Sender<MicrophoneSamples> sender;
  std::optional<SharedHealthSender> health;
};

struct Attempt {
  std::shared_ptr<SetupOutcomeCell> cell;
  rt::Sender<std::monostate> stop;
  rt::CancellationToken token;
};

asio::awaitable<void> setup_deadline(std::shared_ptr<SetupOutcomeCell> cell, rt::CancellationToken token,
                                     Clock::duration limit) {
  auto sleeping = rt::sleep(limit);
  co_await std::move(sleeping);
  if (cell->resolve(std::unexpected(SetInputError(SetInputError::Kind::SetupTimedOut)))) token.cancel();
}

void handle_input_connected(OpenState& open, InputConnected msg) {
  if (!open.connecting || open.connecting->input_id != msg.input_id) return;  // its stop sender goes with it
  open.attached = AttachedState{std::move(msg.stop), std::move(msg.label), msg.device, msg.config, msg.input_id};
  open.connecting.reset();
}

}  // namespace

struct MicrophoneFeed::Impl {
  std::variant<OpenState, LockedState> state = OpenState{};
  std::vector<SenderEntry> senders;
  std::shared_ptr<SetupSemaphore> limiter = SetupSemaphore::create(2);
  rt::Sender<Error> errors;
  DroppedCounter dropped = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::uint64_t lock_generation = 0;
  std::uint32_t next_input_id = 0;
  Options options;

  Impl(rt::Sender<Error> e, Options o) : errors(std::move(e)), next_input_id(o.first_input_id), options(std::move(o)) {}

  std::uint32_t take_input_id() { return next_input_id++; }  // wraps

  // The open state, releasing a stale lock first; nothing under a live lock.
  OpenState* try_as_open() {
    if (auto* open = std::get_if<OpenState>(&state)) return open;
    auto& locked = std::get<LockedState>(state);
    if (locked.live()) return nullptr;
    log::warn(kTarget, "Detected stale microphone feed lock, auto-recovering");
    AttachedState attached = std::move(locked.attached);
    state.emplace<OpenState>(OpenState{std::nullopt, std::move(attached)});
    return &std::get<OpenState>(state);
  }

  Attempt start_attempt(const std::string& label, const std::optional<MicrophoneDeviceSettings>& settings,
                        std::uint32_t input_id, const rt::ActorRef<MicrophoneFeed>& self) {
    auto [stop_tx, stop_rx] = rt::channel<std::monostate>(0);
    rt::CancellationToken token;
    auto cell = std::make_shared<SetupOutcomeCell>();
    auto timer = rt::spawn(setup_deadline(cell, token, options.setup_timeout));
    cell->on_resolve([timer = timer.state()] { timer->abort(); });
    WorkerContext context{label,
                          settings,
                          input_id,
                          options.server,
                          errors,
                          dropped,
                          [self](MicrophoneSamples m) { return self.try_tell(std::move(m)); },
                          [self] { return self.is_alive(); },
                          std::move(stop_rx),
                          token,
                          Clock::now() + options.setup_timeout};
    SetupTask task{input_id, limiter, token, std::move(context), OutcomeReporter(cell)};
    rt::spawn(run_microphone_setup(std::move(task))).detach();
    return {std::move(cell), std::move(stop_tx), std::move(token)};
  }

  void fan_out(const MicrophoneSamples& samples) {
    std::vector<std::size_t> closed;
    const auto now = Clock::now();
    for (std::size_t i = 0; i < senders.size(); ++i) {
      auto& entry = senders[i];
      auto sent = entry.sender.try_send(samples);
      if (sent) {
        entry.full_since.reset();
        entry.last_report.reset();
        continue;
      }
      if (!sent.error().is_full()) {
        log::debug(kTarget, fmt::format("Audio sender {} closed, will be removed", i));
        closed.push_back(i);
        continue;
      }
      if (!entry.full_since) entry.full_since = now;
      if (entry.last_report && (*entry.last_report > now || now - *entry.last_report < options.stall_report_interval)) {
        continue;
      }
      entry.last_report = now;
      if (entry.label && entry.health) {
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - *entry.full_since).count();
        entry.health->emit(PipelineHealthEvent::PipelineStalled{
            *entry.label, static_cast<std::uint64_t>(std::max<std::int64_t>(waited, 0))});
      }
    }
    if (closed.empty()) return;
    log::debug(kTarget, fmt::format("Removing {} closed audio senders", closed.size()));
    for (auto it = closed.rbegin(); it != closed.rend(); ++it) {
      if (*it != senders.size() - 1) senders[*it] = std::move(senders.back());
      senders.pop_back();
    }
  }
};

MicrophoneFeed::MicrophoneFeed(rt::Sender<Error> error_sender) : MicrophoneFeed(std::move(error_sender), Options{}) {}
MicrophoneFeed::MicrophoneFeed(rt::Sender<Error> error_sender, Options options)
    : impl_(std::make_unique<Impl>(std::move(error_sender), std::move(options))) {}
MicrophoneFeed::MicrophoneFeed(MicrophoneFeed&&) noexcept = default;
MicrophoneFeed::~MicrophoneFeed() = default;

asio::awaitable<std::expected<MicrophoneFeed::Readiness, SetInputError>> MicrophoneFeed::handle(SetInput msg) {
  log::trace(kTarget, fmt::format("MicrophoneFeed.SetInput('{}')", msg.label));
  Impl& feed = *impl_;
  if (auto* locked = std::get_if<LockedState>(&feed.state)) {
    // A stale lock is not released here: only the same device may be chosen.
    if (msg.label != locked->attached.label) co_return std::unexpected(SetInputError(SetInputError::Kind::Locked));
    const std::uint32_t id = feed.take_input_id();
    auto attempt = feed.start_attempt(msg.label, msg.settings, id, msg.self);
    rt::spawn(report_locked_setup(attempt.cell, attempt.stop, msg.label, id, feed.lock_generation,
                                  locked->attached.input_id, msg.self))
        .detach();
    co_return Readiness(attempt.cell);
  }
  auto& open = std::get<OpenState>(feed.state);
  const std::uint32_t id = feed.take_input_id();
  auto attempt = feed.start_attempt(msg.label, msg.settings, id, msg.self);
  rt::spawn(report_open_setup(attempt.cell, attempt.stop, msg.label, id, msg.self)).detach();
  // Replacing the pending set-up cancels it.
  open.connecting.reset();
  open.connecting.emplace(
      ConnectingState{AttemptGuard(attempt.token, attempt.cell), attempt.cell, attempt.stop, id, msg.label});
  co_return Readiness(attempt.cell);
}

asio::awaitable<void> MicrophoneFeed::handle(RemoveInput) {
  OpenState* open = impl_->try_as_open();
  if (open == nullptr) {
    log::debug(kTarget, "Microphone feed RemoveInput deferred: feed is locked by an active consumer");
    co_return;
  }
  open->connecting.reset();
  open->attached.reset();
}

asio::awaitable<std::expected<MicrophoneFeedLock, MicrophoneFeed::LockError>> MicrophoneFeed::handle(Lock msg) {
  Impl& feed = *impl_;
  OpenState* open = feed.try_as_open();
  if (open == nullptr) co_return std::unexpected(LockError::Locked);
  if (open->connecting) {
    const std::uint32_t id = open->connecting->input_id;
    auto waiting = SetupOutcomeCell::wait(open->connecting->readiness);
    auto outcome = co_await std::move(waiting);
    open = &std::get<OpenState>(feed.state);  // nothing else ran meanwhile
    if (outcome && open->connecting && open->connecting->input_id == id) {
      handle_input_connected(
          *open, InputConnected{open->connecting->stop, open->connecting->label, outcome->device, outcome->config, id});
    } else if (!outcome) {
      open->connecting.reset();
    }
  }
  if (!open->attached) co_return std::unexpected(LockError::NoInput);
  ++feed.lock_generation;
  auto token = std::make_shared<LockToken>();
  AttachedState attached = std::move(*open->attached);
  MicrophoneFeedLock handle(token, feed.lock_generation, msg.self, attached.label, attached.device, attached.config);
  feed.state.emplace<LockedState>(LockedState{std::move(attached), token});
  co_return handle;
}

asio::awaitable<void> MicrophoneFeed::handle(Unlock msg) {
  Impl& feed = *impl_;
  auto* locked = std::get_if<LockedState>(&feed.state);
  if (msg.generation != feed.lock_generation) {
    log::trace(kTarget, fmt::format("Ignoring stale microphone unlock (msg gen {} != current {})", msg.generation,
                                    feed.lock_generation));
    co_return;
  }
  if (locked == nullptr) co_return;
  AttachedState attached = std::move(locked->attached);
  feed.state.emplace<OpenState>(OpenState{std::nullopt, std::move(attached)});
}

asio::awaitable<void> MicrophoneFeed::handle(AddSender msg) {
  impl_->senders.push_back(SenderEntry{std::nullopt, std::nullopt, std::nullopt, std::move(msg.sender), std::nullopt});
  co_return;
}

asio::awaitable<void> MicrophoneFeed::handle(AddLabelledSender msg) {
  impl_->senders.push_back(
      SenderEntry{std::move(msg.label), std::nullopt, std::nullopt, std::move(msg.sender), std::move(msg.health)});
  co_return;
}

asio::awaitable<void> MicrophoneFeed::handle(InputConnected msg) {
  log::trace(kTarget, "MicrophoneFeed.InputConnected");
  if (OpenState* open = impl_->try_as_open()) handle_input_connected(*open, std::move(msg));
  co_return;
}

asio::awaitable<void> MicrophoneFeed::handle(InputConnectFailed msg) {
  log::trace(kTarget, "MicrophoneFeed.InputConnectFailed");
  OpenState* open = impl_->try_as_open();
  if (open != nullptr && open->connecting && open->connecting->input_id == msg.input_id) open->connecting.reset();
  co_return;
}

asio::awaitable<void> MicrophoneFeed::handle(LockedInputReconnected msg) {
  Impl& feed = *impl_;
  auto* locked = std::get_if<LockedState>(&feed.state);
  if (msg.lock_generation != feed.lock_generation || locked == nullptr ||
      locked->attached.input_id != msg.previous_input_id || locked->attached.label != msg.label || !locked->live()) {
    co_return;  // the reopened stream ends with the message's stop sender
  }
  locked->attached.input_id = msg.new_input_id;
  locked->attached.device = msg.device;
  locked->attached.config = msg.config;
  locked->attached.stop = std::move(msg.stop);  // the old stream ends
}

asio::awaitable<void> MicrophoneFeed::handle(MicrophoneSamples msg) {
  impl_->fan_out(msg);
  co_return;
}

asio::awaitable<MicrophoneFeed::View> MicrophoneFeed::handle(Inspect) {
  const Impl& feed = *impl_;
  View v;
  const AttachedState* attached = nullptr;
  if (const auto* open = std::get_if<OpenState>(&feed.state)) {
    if (open->attached) attached = &*open->attached;
    if (open->connecting) v.connecting_input_id = open->connecting->input_id;
  } else {
    v.locked = true;
    attached = &std::get<LockedState>(feed.state).attached;
  }
  if (attached != nullptr) {
    v.attached_label = attached->label;
    v.attached_input_id = attached->input_id;
  }
  for (const auto& s : feed.senders) v.sender_labels.push_back(s.label.value_or(""));
  v.lock_generation = feed.lock_generation;
  v.dropped_samples = feed.dropped->load();
  co_return v;
}

std::vector<std::string> MicrophoneFeed::list_names() { return microphone::list_names(*pulse_device_library()); }

std::optional<DeviceWithConfig> MicrophoneFeed::default_device() {
  return microphone::default_device(*pulse_device_library());
}

std::map<std::string, std::pair<AudioDevice, StreamConfig>> MicrophoneFeed::list_with_settings(
    const std::optional<MicrophoneDeviceSettings>& settings) {
  return microphone::list_with_settings(*pulse_device_library(), settings);
}

std::optional<std::pair<AudioDevice, StreamConfig>> MicrophoneFeed::device_with_settings(
    const std::string& label, const std::optional<MicrophoneDeviceSettings>& settings) {
  return microphone::device_with_settings(*pulse_device_library(), label, settings);
}

namespace {
asio::awaitable<std::expected<StreamConfig, SetInputError>> config_of(std::shared_ptr<SetupOutcomeCell> cell) {
  auto waiting = SetupOutcomeCell::wait(std::move(cell));
  auto outcome = co_await std::move(waiting);
  if (!outcome) co_return std::unexpected(outcome.error());
  co_return outcome->config;
}
}  // namespace

// Takes the cell at the call: the Readiness may be gone when the wait runs.
asio::awaitable<std::expected<StreamConfig, SetInputError>> MicrophoneFeed::Readiness::wait() const {
  return config_of(cell_);
}

std::optional<std::expected<StreamConfig, SetInputError>> MicrophoneFeed::Readiness::wait_blocking_for(
    Clock::duration limit) const {
  auto outcome = cell_->wait_blocking_for(limit);
  if (!outcome) return std::nullopt;
  if (!*outcome) return std::expected<StreamConfig, SetInputError>(std::unexpect, outcome->error());
  return std::expected<StreamConfig, SetInputError>((*outcome)->config);
}

asio::awaitable<std::expected<void, rt::ActorError>> MicrophoneFeedLock::unlock() const {
  return feed_.tell(Unlock{generation_});
}

void MicrophoneFeedLock::unlock_blocking() { (void)feed_.ask_blocking(Unlock{generation_}); }

const char* lock_error_name(MicrophoneFeed::LockError error) {
  return error == MicrophoneFeed::LockError::NoInput ? "NoInput" : "FeedLocked";
}

}  // namespace rix::recording::feeds::microphone
