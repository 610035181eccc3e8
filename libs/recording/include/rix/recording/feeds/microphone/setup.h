#pragma once
// Opening a microphone without ever blocking the feed. Each selection is a
// set-up: an outcome that resolves once (the stream's configuration or a
// SetInputError), a set-up task that waits for one of the feed's two set-up
// permits and starts the worker thread "microphone-input-{}", the worker
// that opens the device and keeps its stream until told to stop, and a
// follow-up task that reports the outcome to the feed. A newer selection, a
// removal or the 10-second deadline cancels the set-up; whatever happens, a
// worker is started only with a permit in hand, and gives it back once its
// stream plays or it gives up.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "rix/base/error.h"
#include "rix/recording/feeds/microphone/devices.h"
#include "rix/recording/feeds/microphone/stream_callbacks.h"
#include "rix/rt/actor.h"
#include "rix/rt/cancellation.h"
#include "rix/rt/channel.h"
#include "rix/rt/waker.h"

namespace rix::recording::feeds::microphone {

class MicrophoneFeed;

// The error of selecting a microphone.
class SetInputError {
 public:
  enum class Kind {
    Locked,
    DeviceNotFound,
    BuildStreamCrashed,
    SetupCancelled,
    SetupTimedOut,
    BuildStream,
    PlayStream
  };
  explicit SetInputError(Kind kind, std::string detail = {}) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  // "FeedLocked", "DeviceNotFound", "BuildStreamCrashed", "Microphone setup
  // was cancelled by a newer selection", "Timed out opening the microphone.
  // Reconnect it or choose another microphone.", "BuildStream: {}",
  // "PlayStream: {}".
  std::string display() const;
  Error to_error() const;
  friend bool operator==(const SetInputError&, const SetInputError&) = default;

 private:
  Kind kind_;
  std::string detail_;
};

// What a worker reports once its stream plays.
struct ConnectedStream {
  AudioDevice device;
  StreamConfig config;
};
using SetupOutcome = std::expected<ConnectedStream, SetInputError>;

// The outcome of one set-up: resolved once, by whoever comes first; any
// number of parties may wait for it.
class SetupOutcomeCell {
 public:
  // True when this call resolved it.
  bool resolve(SetupOutcome outcome);
  std::optional<SetupOutcome> peek() const;
  // Runs `hook` once the cell is resolved (at once if it is).
  void on_resolve(std::function<void()> hook);

  static asio::awaitable<SetupOutcome> wait(std::shared_ptr<SetupOutcomeCell> cell);
  std::optional<SetupOutcome> wait_blocking_for(std::chrono::steady_clock::duration limit) const;

 private:
  mutable std::mutex mutex_;
  std::optional<SetupOutcome> value_;
  mutable rt::WaitQueue waiters_;
  std::vector<std::function<void()>> hooks_;
};

// A stage of the set-up that owes the outcome: one that goes away without
// reporting resolves it as BuildStreamCrashed.
class OutcomeReporter {
 public:
  explicit OutcomeReporter(std::shared_ptr<SetupOutcomeCell> cell) : cell_(std::move(cell)) {}
  OutcomeReporter(OutcomeReporter&& o) noexcept : cell_(std::move(o.cell_)) {}
  OutcomeReporter& operator=(OutcomeReporter&&) = delete;
  ~OutcomeReporter();
  void report(SetupOutcome outcome);

 private:
  std::shared_ptr<SetupOutcomeCell> cell_;
};

// The feed's set-up semaphore: a counting semaphore that can be closed.
class SetupSemaphore : public std::enable_shared_from_this<SetupSemaphore> {
 public:
  class Permit {
   public:
    Permit() = default;
    explicit Permit(std::shared_ptr<SetupSemaphore> owner) : owner_(std::move(owner)) {}
    Permit(Permit&& o) noexcept = default;
    Permit& operator=(Permit&& o) noexcept {
      if (this != &o) {
        release();
        owner_ = std::move(o.owner_);
      }
      return *this;
    }
    ~Permit() { release(); }
    void release() {
      if (auto owner = std::move(owner_)) owner->give_back();
    }
    bool held() const { return owner_ != nullptr; }

   private:
    std::shared_ptr<SetupSemaphore> owner_;
  };

  static std::shared_ptr<SetupSemaphore> create(std::size_t permits);
  // A permit, or the error text of a closed semaphore ("semaphore closed").
  static asio::awaitable<std::expected<Permit, std::string>> acquire(std::shared_ptr<SetupSemaphore> semaphore);
  void close();
  std::size_t available() const;

  explicit SetupSemaphore(std::size_t permits) : available_(permits) {}

 private:
  void give_back();
  mutable std::mutex mutex_;
  std::size_t available_;
  bool closed_ = false;
  rt::WaitQueue waiters_;
};

// Everything the worker thread needs, moved into it.
struct WorkerContext {
  std::string label;
  std::optional<MicrophoneDeviceSettings> settings;
  std::uint32_t input_id = 0;
  std::optional<std::string> server;  // the PulseAudio server; none: the environment's
  rt::Sender<Error> errors;
  DroppedCounter dropped;
  SamplesSink samples;
  std::function<bool()> feed_alive;
  rt::Receiver<std::monostate> stop;
  rt::CancellationToken token;
  std::chrono::steady_clock::time_point deadline;  // opening gives up by then
};

struct SetupTask {
  std::uint32_t number = 0;
  std::shared_ptr<SetupSemaphore> semaphore;
  rt::CancellationToken token;
  std::optional<WorkerContext> context;
  std::optional<OutcomeReporter> status;
};

// "microphone-input-{}" with the set-up number.
std::string worker_thread_name(std::uint32_t number);

// The set-up task: waits for a permit (the token's cancellation first) and
// starts the worker thread with it. Reports failures to the outcome; on
// success the worker owes the outcome.
asio::awaitable<void> run_microphone_setup(SetupTask task);

// The worker thread's body: opens the device, reports the outcome, gives the
// permit back, and keeps the stream until a stop arrives, every stop sender
// is gone or the feed has ended.
void run_microphone_worker(WorkerContext context, SetupSemaphore::Permit permit, OutcomeReporter reporter);

// The follow-up tasks: wait for the outcome and tell the feed. Open feed:
// InputConnected or InputConnectFailed. Locked feed (a reconnection): on
// success LockedInputReconnected, on failure nothing.
asio::awaitable<void> report_open_setup(std::shared_ptr<SetupOutcomeCell> outcome, rt::Sender<std::monostate> stop,
                                        std::string label, std::uint32_t number, rt::ActorRef<MicrophoneFeed> feed);
asio::awaitable<void> report_locked_setup(std::shared_ptr<SetupOutcomeCell> outcome, rt::Sender<std::monostate> stop,
                                          std::string label, std::uint32_t number, std::uint64_t lock_generation,
                                          std::uint32_t previous_input_id, rt::ActorRef<MicrophoneFeed> feed);

}  // namespace rix::recording::feeds::microphone
