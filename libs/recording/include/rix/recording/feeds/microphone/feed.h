#pragma once
// The microphone feed: the actor that owns the application's microphone. It
// selects an input device by name (the device is opened by a set-up outside
// the actor, see setup.h), keeps at most one pending set-up and one attached
// input, fans every captured buffer out to its consumers without waiting
// (reporting consumers that stay full), and can be locked by a recording so
// that the input is neither switched nor removed meanwhile; under the lock the
// same device may be reopened in place (reconnection). A lock whose holder
// went away without unlocking is released by the next message that needs the
// feed open.
//
// Stream errors (a vanished device, a dead server) are not handled here: the
// stream forwards them to the error channel given at creation, and whoever
// reads it decides whether to reconnect.
//
// The feed ends when it is stopped (stop() or kill() of its actor), which
// ends its stream: a running stream holds a reference to the feed, so the
// feed does not end merely because its other references are gone.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "rix/recording/feeds/microphone/devices.h"
#include "rix/recording/feeds/microphone/setup.h"
#include "rix/recording/feeds/microphone/stream_callbacks.h"
#include "rix/recording/output_pipeline/core/health.h"
#include "rix/rt/actor.h"
#include "rix/rt/channel.h"

namespace rix::recording::feeds::microphone {

struct AttachedState {
  rt::Sender<std::monostate> stop;  // the worker keeps its stream while a sender lives
  std::string label;
  AudioDevice device;
  StreamConfig config;
  std::uint32_t input_id = 0;
};

// Owned by a lock handle; the feed keeps a weak reference.
struct LockToken {};

class MicrophoneFeedLock;
class MicrophoneFeed;

struct MicrophoneFeedOptions {
  std::optional<std::string> server;  // the PulseAudio server; none: the environment's
  std::chrono::steady_clock::duration setup_timeout = std::chrono::seconds(10);
  std::chrono::steady_clock::duration stall_report_interval = std::chrono::seconds(5);
  std::uint32_t first_input_id = 0;
};

// ---- Messages of the feed (defined below, once the feed is complete) ----
struct SetInput;
struct RemoveInput {};
struct Lock;
struct Unlock {
  std::uint64_t generation = 0;
};
struct AddSender {
  rt::Sender<MicrophoneSamples> sender;
};
struct AddLabelledSender {
  std::string label;
  rt::Sender<MicrophoneSamples> sender;
  // Where "pipeline_stalled" goes (the consumer's label and the milliseconds
  // it has been full) when this consumer stays full; none: not reported.
  std::optional<SharedHealthSender> health;
};
struct InputConnected {
  rt::Sender<std::monostate> stop;
  std::string label;
  AudioDevice device;
  StreamConfig config;
  std::uint32_t input_id = 0;
};
struct InputConnectFailed {
  std::uint32_t input_id = 0;
};
struct LockedInputReconnected {
  rt::Sender<std::monostate> stop;
  std::string label;
  AudioDevice device;
  std::uint64_t lock_generation = 0;
  StreamConfig config;
  std::uint32_t previous_input_id = 0;
  std::uint32_t new_input_id = 0;
};
// A look at the state, for callers that show it (and for tests).
struct Inspect {};

class MicrophoneFeed {
 public:
  using Options = MicrophoneFeedOptions;
  struct View {
    bool locked = false;
    std::optional<std::string> attached_label;
    std::optional<std::uint32_t> attached_input_id;
    std::optional<std::uint32_t> connecting_input_id;
    std::vector<std::string> sender_labels;  // in order; "" for unlabelled
    std::uint64_t lock_generation = 0;
    std::uint64_t dropped_samples = 0;
  };

  // The reply of SetInput: completes with the stream's configuration or the
  // selection's error.
  class Readiness {
   public:
    explicit Readiness(std::shared_ptr<SetupOutcomeCell> cell) : cell_(std::move(cell)) {}
    asio::awaitable<std::expected<StreamConfig, SetInputError>> wait() const;
    std::optional<std::expected<StreamConfig, SetInputError>> wait_blocking_for(
        std::chrono::steady_clock::duration limit) const;

   private:
    std::shared_ptr<SetupOutcomeCell> cell_;
  };

  enum class LockError { NoInput, Locked };

  explicit MicrophoneFeed(rt::Sender<Error> error_sender);
  MicrophoneFeed(rt::Sender<Error> error_sender, Options options);
  MicrophoneFeed(MicrophoneFeed&&) noexcept;
  MicrophoneFeed& operator=(MicrophoneFeed&&) = delete;
  ~MicrophoneFeed();

  asio::awaitable<std::expected<Readiness, SetInputError>> handle(SetInput msg);
  asio::awaitable<void> handle(RemoveInput msg);
  asio::awaitable<std::expected<MicrophoneFeedLock, LockError>> handle(Lock msg);
  asio::awaitable<void> handle(Unlock msg);
  asio::awaitable<void> handle(AddSender msg);
  asio::awaitable<void> handle(AddLabelledSender msg);
  asio::awaitable<void> handle(InputConnected msg);
  asio::awaitable<void> handle(InputConnectFailed msg);
  asio::awaitable<void> handle(LockedInputReconnected msg);
  asio::awaitable<void> handle(MicrophoneSamples msg);
  asio::awaitable<View> handle(Inspect msg);

  // The device queries, on the PulseAudio server of the environment.
  static std::vector<std::string> list_names();
  static std::optional<DeviceWithConfig> default_device();
  static std::map<std::string, std::pair<AudioDevice, StreamConfig>> list_with_settings(
      const std::optional<MicrophoneDeviceSettings>& settings);
  static std::optional<std::pair<AudioDevice, StreamConfig>> device_with_settings(
      const std::string& label, const std::optional<MicrophoneDeviceSettings>& settings);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

struct SetInput {
  std::string label;
  std::optional<MicrophoneDeviceSettings> settings;
  rt::ActorRef<MicrophoneFeed> self;  // the feed's own reference, for the set-up's reports
};
struct Lock {
  rt::ActorRef<MicrophoneFeed> self;
};

// Held by a recording while it uses the feed. Unlock it when done; dropping
// it without unlocking leaves a stale lock that the feed releases by itself.
class MicrophoneFeedLock {
 public:
  MicrophoneFeedLock(std::shared_ptr<LockToken> token, std::uint64_t generation, rt::ActorRef<MicrophoneFeed> feed,
                     std::string label, AudioDevice device, StreamConfig config)
      : token_(std::move(token)),
        generation_(generation),
        feed_(std::move(feed)),
        label_(std::move(label)),
        device_(device),
        config_(config) {}

  std::uint64_t generation() const { return generation_; }
  const std::string& label() const { return label_; }
  const AudioDevice& device() const { return device_; }
  const StreamConfig& config() const { return config_; }

  // Tells the feed to unlock (the feed ignores it if another lock followed).
  // The message is taken at the call, so the handle may be gone before the
  // returned wait runs.
  asio::awaitable<std::expected<void, rt::ActorError>> unlock() const;
  void unlock_blocking();

 private:
  std::shared_ptr<LockToken> token_;
  std::uint64_t generation_;
  rt::ActorRef<MicrophoneFeed> feed_;
  std::string label_;
  AudioDevice device_;
  StreamConfig config_;
};

const char* lock_error_name(MicrophoneFeed::LockError error);  // "NoInput", "FeedLocked"

}  // namespace rix::recording::feeds::microphone
