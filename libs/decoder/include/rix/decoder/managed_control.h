#pragma once
// The control plane of a managed decoder (a recording still being
// finalised): its failure kinds with their texts, the state shared by the
// decoder thread and everyone who watches or stops it (first failure, exit,
// join handle, cancellation flag), and the stop handle that cancels it from
// any thread without waiting.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "rix/decoder/messages.h"
#include "rix/rt/watch.h"

namespace rix::decoder {

class ManagedVideoError {
 public:
  enum class Kind : std::uint8_t {
    InitializationFailed,
    DecodeFailed,
    SeekFailed,
    NoDecodableFrames,
    Cancelled,
    WorkerPanicked,
    WorkerExited,
    NotInitialized,
    InitializationTimedOut,
    FrameRequestTimedOut,
  };
  static ManagedVideoError initialization_failed(std::string m) { return {Kind::InitializationFailed, std::move(m)}; }
  static ManagedVideoError decode_failed(std::string m) { return {Kind::DecodeFailed, std::move(m)}; }
  static ManagedVideoError seek_failed(std::string m) { return {Kind::SeekFailed, std::move(m)}; }
  static ManagedVideoError of(Kind kind) { return {kind, {}}; }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  std::string display() const;
  friend bool operator==(const ManagedVideoError&, const ManagedVideoError&) = default;

 private:
  ManagedVideoError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

struct ManagedVideoStatus {
  std::optional<ManagedVideoError> failure;
  std::optional<ManagedVideoError> exit;
  friend bool operator==(const ManagedVideoStatus&, const ManagedVideoStatus&) = default;
};

class ManagedVideoControl {
 public:
  static std::shared_ptr<ManagedVideoControl> create();

  // Records the error unless a failure is recorded already; returns the
  // failure in force.
  ManagedVideoError fail(ManagedVideoError error);
  std::optional<ManagedVideoError> failure() const;
  // Records the thread's end (WorkerPanicked, Cancelled or WorkerExited
  // unless an earlier failure stands) and sets the exit.
  void joined(bool panicked);
  rt::WatchReceiver<ManagedVideoStatus> subscribe() const { return status_.subscribe(); }
  ManagedVideoStatus status() const { return status_.borrow(); }

  void set_cancelled() { cancelled_.store(true, std::memory_order_release); }
  bool is_cancelled() const { return cancelled_.load(std::memory_order_acquire); }

  void store_thread(std::thread thread);
  // Joins the stored thread (if any) and records the end; for the owner.
  void join();

 private:
  ManagedVideoControl();
  mutable std::mutex mutex_;
  rt::WatchSender<ManagedVideoStatus> status_;
  std::mutex join_mutex_;
  std::optional<std::thread> join_handle_;
  std::atomic<bool> cancelled_{false};
};

class ManagedVideoStopHandle {
 public:
  ManagedVideoStopHandle(RequestSender requests, std::shared_ptr<ManagedVideoControl> control)
      : requests_(std::move(requests)), control_(std::move(control)) {}
  // Sets the flag, records Cancelled (an earlier failure stays) and wakes the
  // thread with a request nobody waits for. Never blocks.
  void cancel() const;
  const std::shared_ptr<ManagedVideoControl>& control() const { return control_; }

 private:
  RequestSender requests_;
  std::shared_ptr<ManagedVideoControl> control_;
};

// Cancels the decoder when dropped while still holding its stop handle.
class CancelManagedReadiness {
 public:
  explicit CancelManagedReadiness(std::optional<ManagedVideoStopHandle> handle) : handle_(std::move(handle)) {}
  CancelManagedReadiness(const CancelManagedReadiness&) = delete;
  CancelManagedReadiness& operator=(const CancelManagedReadiness&) = delete;
  ~CancelManagedReadiness() {
    if (auto h = std::exchange(handle_, std::nullopt)) h->cancel();
  }
  // Empties the guard (the wait succeeded).
  std::optional<ManagedVideoStopHandle> take() { return std::exchange(handle_, std::nullopt); }

 private:
  std::optional<ManagedVideoStopHandle> handle_;
};

}  // namespace rix::decoder
