#pragma once
// Progressive audio of a managed source file (a file inside a relocatable,
// identity-checked folder, addressed by a relative path). The decode runs on
// its own named thread that the handle owns: dropping the handle cancels it,
// and every decode ends with exactly one recorded outcome that the owner can
// wait for. The progressive part is read like any ProgressiveAudio.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "rix/audio/progressive.h"
#include "rix/media_core/relocatable_source.h"
#include "rix/rt/runtime.h"
#include "rix/rt/thread.h"
#include "rix/rt/watch.h"

namespace rix::audio {

struct ManagedAudioError {
  enum class Kind { InvalidPath, Runtime, Thread };
  Kind kind = Kind::InvalidPath;
  std::string detail;
  // "Managed audio requires a relative file path", "Managed audio runtime: {}",
  // "Managed audio thread: {}".
  std::string display() const;
};

class ManagedAudioInput {
 public:
  using Source = std::shared_ptr<const media_core::relocatable_source::RelocatableSource>;
  // The path must be non-empty and made of plain names: no root, no leading
  // "." and no ".." anywhere (inner "." components are dropped).
  static std::expected<ManagedAudioInput, ManagedAudioError> create(Source source, const std::filesystem::path& path);

  const std::filesystem::path& relative_path() const { return relative_path_; }
  const Source& source() const { return source_; }

 private:
  ManagedAudioInput(std::filesystem::path path, Source source)
      : relative_path_(std::move(path)), source_(std::move(source)) {}
  std::filesystem::path relative_path_;
  Source source_;
};

struct ManagedOutcome {
  struct Completed {
    std::uint64_t frames = 0;
    std::uint16_t channels = 0;
  };
  struct Failed {
    std::string message;
  };
  struct Cancelled {};
  struct Panicked {};
  std::variant<Completed, Failed, Cancelled, Panicked> value;

  std::string display() const;
  template <typename K>
  bool is() const {
    return std::holds_alternative<K>(value);
  }
};

// Shared by the handle and its decode thread: the cancel flag, the outcome
// and the thread until the owner joins it.
class ManagedWorker {
 public:
  explicit ManagedWorker(rt::Handle runtime);

  // Records `outcome` unless one is recorded already; returns the outcome now
  // recorded (an earlier one wins).
  ManagedOutcome record_outcome(ManagedOutcome outcome);
  rt::WatchReceiver<std::optional<ManagedOutcome>> subscribe() const { return outcome_.subscribe(); }

  // Joins the decode thread: a thread ended by a crash records Panicked, one
  // that ended without recording records Failed; then the recorded outcome
  // is sent once more so every waiter wakes with the final value.
  void join();

  const std::shared_ptr<std::atomic<bool>>& cancelled() const { return cancelled_; }
  const rt::Handle& runtime() const { return runtime_; }
  Mutex<std::optional<rt::Thread<void>>>& thread() { return thread_; }

 private:
  rt::Handle runtime_;
  std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex record_mutex_;  // makes test-and-set of the outcome one step
  rt::WatchSender<std::optional<ManagedOutcome>> outcome_;
  Mutex<std::optional<rt::Thread<void>>> thread_;
};

class ManagedProgressiveAudio {
 public:
  // Starts the decode thread "rix-managed-audio". Needs a current async
  // runtime (its blocking pool joins the thread when it ends).
  static std::expected<ManagedProgressiveAudio, ManagedAudioError> spawn(ManagedAudioInput input, std::string label);

  ManagedProgressiveAudio(ManagedProgressiveAudio&&) noexcept = default;
  ManagedProgressiveAudio& operator=(ManagedProgressiveAudio&& other) noexcept;
  ManagedProgressiveAudio(const ManagedProgressiveAudio&) = delete;
  ManagedProgressiveAudio& operator=(const ManagedProgressiveAudio&) = delete;
  // Cancels the decode: its outcome becomes Cancelled unless one is recorded.
  ~ManagedProgressiveAudio();

  const ProgressiveAudio& audio() const { return *audio_; }
  // The outcome channel: absent while the decode runs.
  rt::WatchReceiver<std::optional<ManagedOutcome>> outcome() const { return worker_->subscribe(); }

 private:
  ManagedProgressiveAudio(ProgressiveAudio audio, std::shared_ptr<ManagedWorker> worker)
      : audio_(std::move(audio)), worker_(std::move(worker)) {}
  void cancel();

  std::optional<ProgressiveAudio> audio_;
  std::shared_ptr<ManagedWorker> worker_;
};

}  // namespace rix::audio
