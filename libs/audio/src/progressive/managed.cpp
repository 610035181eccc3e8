#include "rix/audio/progressive/managed.h"

#include <fmt/format.h>

#include "../progressive_worker.h"
#include "rix/base/panic.h"
#include "rix/base/relative_path.h"
#include "rix/log/log.h"

namespace rix::audio {

namespace {
constexpr const char* kThreadName = "rix-managed-audio";

// Runs `f` when leaving the scope, also while unwinding.
template <typename F>
class OnExit {
 public:
  explicit OnExit(F f) : f_(std::move(f)) {}
  ~OnExit() { f_(); }
  OnExit(const OnExit&) = delete;
  OnExit& operator=(const OnExit&) = delete;

 private:
  F f_;
};
}  // namespace

std::string ManagedAudioError::display() const {
  switch (kind) {
    case Kind::InvalidPath: return "Managed audio requires a relative file path";
    case Kind::Runtime: return fmt::format("Managed audio runtime: {}", detail);
    case Kind::Thread: return fmt::format("Managed audio thread: {}", detail);
  }
  return {};
}

std::expected<ManagedAudioInput, ManagedAudioError> ManagedAudioInput::create(Source source,
                                                                              const std::filesystem::path& path) {
  auto parsed = RelativePath::parse(path.native());
  if (!parsed) return std::unexpected(ManagedAudioError{ManagedAudioError::Kind::InvalidPath, {}});
  return ManagedAudioInput(parsed->path(), std::move(source));
}

std::string ManagedOutcome::display() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Completed>)
          return fmt::format("Managed audio completed: {} frames, {} channels", v.frames, v.channels);
        else if constexpr (std::is_same_v<V, Failed>)
          return v.message;
        else if constexpr (std::is_same_v<V, Cancelled>)
          return "Managed audio cancelled";
        else
          return "Managed audio worker panicked";
      },
      value);
}

ManagedWorker::ManagedWorker(rt::Handle runtime)
    : runtime_(std::move(runtime)), outcome_(rt::watch<std::optional<ManagedOutcome>>(std::nullopt).first) {}

ManagedOutcome ManagedWorker::record_outcome(ManagedOutcome outcome) {
  std::lock_guard lock(record_mutex_);
  if (auto earlier = outcome_.borrow()) return *earlier;
  outcome_.send(outcome);
  return outcome;
}

void ManagedWorker::join() {
  std::optional<rt::Thread<void>> thread;
  thread.swap(*thread_.lock());
  if (thread) {
    auto ended = thread->join();
    if (!ended && ended.error().is_panic()) {
      record_outcome({ManagedOutcome::Panicked{}});
    } else {
      record_outcome({ManagedOutcome::Failed{"Managed audio worker exited without a result"}});
    }
  }
  std::lock_guard lock(record_mutex_);
  if (auto recorded = outcome_.borrow()) outcome_.send(std::move(recorded));
}

namespace {

void run_worker(const ManagedAudioInput& input, const std::string& label, const SharedChunkStore& store,
                detail::ProgressiveSenders senders, const std::shared_ptr<ManagedWorker>& worker) {
  std::expected<DecodedAudioPtr, std::string> result = std::unexpected(std::string());
  ManagedOutcome outcome{ManagedOutcome::Panicked{}};
  const auto decoded = catch_panic("managed audio decode", [&] {
    auto stream = AudioStream::open_segmented(*input.source(), {input.relative_path()},
                                              StreamCancellation{worker->cancelled(), nullptr});
    result = stream ? detail::load_chunks(*stream, *store, senders.progress)
                    : std::unexpected(detail::stream_error_text(stream.error()));
  });
  if (decoded) {
    if (result) {
      outcome = {ManagedOutcome::Completed{(*result)->frames, (*result)->channels}};
    } else {
      outcome = {ManagedOutcome::Failed{fmt::format("{} / {}", label, result.error())}};
    }
  }
  const ManagedOutcome recorded = worker->record_outcome(std::move(outcome));
  if (!recorded.is<ManagedOutcome::Completed>() || !result) result = std::unexpected(recorded.display());
  detail::publish_final(std::move(result), *store, std::move(senders));
}

}  // namespace

std::expected<ManagedProgressiveAudio, ManagedAudioError> ManagedProgressiveAudio::spawn(ManagedAudioInput input,
                                                                                         std::string label) {
  auto runtime = rt::Handle::try_current();
  if (!runtime)
    return std::unexpected(
        ManagedAudioError{ManagedAudioError::Kind::Runtime, "no async runtime is current on this thread"});
  auto worker = std::make_shared<ManagedWorker>(*runtime);
  auto parts = detail::start_loading();

  // The lock on the thread slot is held until the handle is in it, so that a
  // decode ending at once cannot be joined before its thread is known.
  auto slot = worker->thread().lock();
  auto thread =
      rt::Thread<void>::spawn(kThreadName, [input = std::move(input), label = std::move(label), store = parts.store,
                                            senders = std::move(parts.senders), worker]() mutable {
        // Whichever way the thread ends, the owner joins it on the runtime's
        // blocking pool and settles the outcome.
        OnExit join_later([worker] { worker->runtime().spawn_blocking([worker] { worker->join(); }); });
        run_worker(input, label, store, std::move(senders), worker);
      });
  if (!thread) return std::unexpected(ManagedAudioError{ManagedAudioError::Kind::Thread, thread.error().display()});
  *slot = std::move(*thread);
  return ManagedProgressiveAudio(std::move(parts.audio), std::move(worker));
}

ManagedProgressiveAudio& ManagedProgressiveAudio::operator=(ManagedProgressiveAudio&& other) noexcept {
  if (this != &other) {
    cancel();
    audio_ = std::move(other.audio_);
    worker_ = std::move(other.worker_);
  }
  return *this;
}

ManagedProgressiveAudio::~ManagedProgressiveAudio() { cancel(); }

void ManagedProgressiveAudio::cancel() {
  if (!worker_) return;
  worker_->cancelled()->store(true, std::memory_order_release);
  worker_->record_outcome({ManagedOutcome::Cancelled{}});
  audio_.reset();
  worker_.reset();
}

}  // namespace rix::audio
