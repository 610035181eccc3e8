// The camera feed actor: selection, attachment, locks, reconnects under a
// lock and the frame fan-out.

#include "rix/recording/feeds/camera/camera_feed.h"

#include <fmt/format.h>

#include "rix/log/log.h"
#include "rix/recording/feeds/camera/setup.h"
#include "rix/rt/task.h"

namespace rix::recording::feeds::camera {
namespace {

using Kind = SetInputError::Kind;

void release(StopSender stop) { send_stop(stop); }

// A sender whose channel is already registered is dropped.
template <typename T>
void add_sender(std::vector<rt::Sender<T>>& senders, rt::Sender<T> sender, std::atomic<std::size_t>& count,
                const char* message) {
  for (const auto& s : senders)
    if (s.same_channel(sender)) return;
  log::debug(kTarget, message);
  senders.push_back(std::move(sender));
  count.store(senders.size());
}

}  // namespace

std::string LockFeedError::display() const {
  switch (kind_) {
    case Kind::Locked: return "FeedLocked";
    case Kind::NoInput: return "NoInput";
    case Kind::InitializeFailed: return fmt::format("InitializeFailed/{}", cause_ ? cause_->display() : std::string());
  }
  return {};
}

CameraFeedLock::CameraFeedLock(std::shared_ptr<Token> token, CameraInfo camera, VideoInfo video_info,
                               std::uint64_t generation, FeedLink feed)
    : token_(std::move(token)),
      camera_(std::move(camera)),
      video_info_(video_info),
      generation_(generation),
      feed_(std::move(feed)) {}

CameraFeedLock::~CameraFeedLock() {
  if (!token_) return;  // moved from
  token_.reset();
  // A refused message leaves a lock without holder, which the feed recovers
  // from at its next handler.
  if (auto feed = feed_.lock()) (void)feed->try_tell(Unlock{generation_});
}

std::shared_ptr<CameraFeedRef> CameraFeed::spawn(const rt::Handle& rt, CameraTimings timings) {
  auto ref = std::make_shared<CameraFeedRef>(CameraFeedRef::spawn(rt, CameraFeed(timings), "CameraFeed"));
  (void)ref->try_tell(SetSelf{ref});
  return ref;
}

CameraFeed::CameraFeed(CameraTimings timings) : state_(OpenState{}), timings_(timings) {}

asio::awaitable<void> CameraFeed::handle(SetSelf msg) {
  self_ = std::move(msg.self);
  co_return;
}

FrameRecipients CameraFeed::recipients() const {
  FrameRecipients r;
  r.frames.listeners = camera_sender_count_;
  r.native.listeners = native_sender_count_;
  r.frames.try_send = [feed = self_](CameraFrame frame) {
    auto ref = feed.lock();
    return ref && ref->try_tell(NewFrame{std::move(frame)}).has_value();
  };
  r.native.try_send = [feed = self_](NativeCameraFrame frame) {
    auto ref = feed.lock();
    return ref && ref->try_tell(NewNativeFrame{std::move(frame)}).has_value();
  };
  return r;
}

CameraFeed::OpenState* CameraFeed::try_as_open() {
  if (auto* open = std::get_if<OpenState>(&state_)) return open;
  auto& locked = std::get<LockedState>(state_);
  if (!locked.lock.expired()) return nullptr;
  log::warn(kTarget, "Detected stale camera feed lock, auto-recovering");
  auto attached = std::move(locked.attached);
  state_ = OpenState{std::nullopt, std::move(attached)};
  return &std::get<OpenState>(state_);
}

void CameraFeed::notify_ready_waiters() {
  for (auto& w : ready_waiters_) (void)w.send(true);
  ready_waiters_.clear();
}

void CameraFeed::AttachedState::stage_pending_release() {
  if (pending_release) release(std::move(*pending_release));
  pending_release = stop;
}

void CameraFeed::AttachedState::finalize_pending_release() {
  if (!pending_release) return;
  auto old = std::move(*pending_release);
  pending_release.reset();
  release(std::move(old));
}

void CameraFeed::AttachedState::overwrite(DeviceOrModelID new_id, InputConnected payload) {
  stop = std::move(payload.stop);
  camera = std::move(payload.camera);
  id = std::move(new_id);
  preference = payload.preference;
  video_info = payload.video_info;
}

bool CameraFeed::OpenState::handle_input_connected(InputConnected payload) {
  if (!connecting || !(payload.id == connecting->id) || payload.attempt != connecting->attempt) return false;
  log::trace(kTarget, "Attaching new camera");
  if (!attached) {
    attached = AttachedState{payload.stop,   std::nullopt,       payload.camera,
                             connecting->id, payload.preference, payload.video_info};
  } else {
    attached->stage_pending_release();
    attached->overwrite(connecting->id, std::move(payload));
  }
  connecting.reset();
  return true;
}

asio::awaitable<std::expected<SharedSetupOutcome, SetInputError>> CameraFeed::handle(SetInput msg) {
  log::trace(kTarget, fmt::format("CameraFeed.SetInput('{}')", msg.id.debug()));
  SetupInputs in;
  in.feed = self_;
  in.id = msg.id;
  in.preference = msg.preference;
  in.permits = setup_permits_;
  in.recipients = recipients();
  in.timings = timings_;
  if (auto* locked = std::get_if<LockedState>(&state_); locked && !locked->lock.expired()) {
    if (!(locked->attached.id == msg.id)) co_return std::unexpected(SetInputError(Kind::Locked));
    // The locked camera again: restart its capture and swap it in under the
    // lock when it connects.
    send_stop(locked->attached.stop);
    // A fresh token for this set-up too: a failed reconnect cancels its own
    // token, and sharing it would fail every later reconnect of the camera
    // for the rest of the recording.
    setup_cancel_.cancel();
    setup_cancel_ = rt::CancellationToken();
    ++setup_attempt_;
    in.lock_generation = lock_generation_;
    in.token = setup_cancel_;
    in.attempt = setup_attempt_;
    auto [outcome, stop] = spawn_camera_setup(std::move(in));
    co_return outcome;
  }
  auto* open = try_as_open();
  if (open->connecting) send_stop(open->connecting->stop);
  if (open->attached) send_stop(open->attached->stop);
  setup_cancel_.cancel();
  setup_cancel_ = rt::CancellationToken();
  ++setup_attempt_;
  in.token = setup_cancel_;
  in.attempt = setup_attempt_;
  auto [outcome, stop] = spawn_camera_setup(std::move(in));
  open->connecting = ConnectingState{std::move(stop), msg.id, outcome, setup_attempt_};
  co_return outcome;
}

asio::awaitable<std::expected<void, SetInputError>> CameraFeed::handle(RemoveInput) {
  log::trace(kTarget, "CameraFeed.RemoveInput");
  auto* open = try_as_open();
  if (open == nullptr) co_return std::unexpected(SetInputError(Kind::Locked));
  setup_cancel_.cancel();
  if (open->connecting) release(std::move(open->connecting->stop));
  open->connecting.reset();
  if (open->attached) {
    open->attached->finalize_pending_release();
    release(std::move(open->attached->stop));
  }
  open->attached.reset();
  camera_senders_.clear();
  native_senders_.clear();
  camera_sender_count_->store(0);
  native_sender_count_->store(0);
  for (auto& callback : removal_callbacks_) callback();
  co_return std::expected<void, SetInputError>();
}

asio::awaitable<std::expected<CameraFeedLock, LockFeedError>> CameraFeed::handle(Lock) {
  log::trace(kTarget, "CameraFeed.Lock");
  auto* open = try_as_open();
  if (open == nullptr) co_return std::unexpected(LockFeedError(LockFeedError::Kind::Locked));
  if (open->connecting) {
    auto wait = rt::timeout(timings_.lock_wait, open->connecting->ready.wait());
    auto outcome = co_await std::move(wait);
    // The actor's state is ours alone while the handler runs; re-read it all
    // the same after the wait.
    open = &std::get<OpenState>(state_);
    if (!outcome || !*outcome) {
      setup_cancel_.cancel();
      auto error = outcome ? (*outcome).error() : SetInputError(Kind::Timeout, "deadline has elapsed");
      co_return std::unexpected(LockFeedError(LockFeedError::Kind::InitializeFailed, error));
    }
    if (open->handle_input_connected(std::move(**outcome))) {
      open->attached->finalize_pending_release();
      notify_ready_waiters();
    }
  }
  if (!open->attached) co_return std::unexpected(LockFeedError(LockFeedError::Kind::NoInput));
  ++lock_generation_;
  auto token = std::make_shared<CameraFeedLock::Token>();
  auto attached = std::move(*open->attached);
  CameraFeedLock lock(token, attached.camera, attached.video_info, lock_generation_, self_);
  state_ = LockedState{std::move(attached), token};
  co_return lock;
}

asio::awaitable<void> CameraFeed::handle(Unlock msg) {
  log::trace(kTarget, fmt::format("CameraFeed.Unlock(gen={})", msg.generation));
  if (msg.generation != lock_generation_) {
    log::trace(kTarget, fmt::format("Ignoring stale camera unlock (msg gen {} != current {})", msg.generation,
                                    lock_generation_));
    co_return;
  }
  if (auto* locked = std::get_if<LockedState>(&state_)) {
    auto attached = std::move(locked->attached);
    state_ = OpenState{std::nullopt, std::move(attached)};
  }
}

asio::awaitable<void> CameraFeed::handle(AddSender msg) {
  add_sender(camera_senders_, std::move(msg.sender), *camera_sender_count_, "CameraFeed: Adding new sender");
  co_return;
}

asio::awaitable<void> CameraFeed::handle(AddNativeSender msg) {
  add_sender(native_senders_, std::move(msg.sender), *native_sender_count_, "CameraFeed: Adding new native sender");
  co_return;
}

asio::awaitable<void> CameraFeed::handle(NewFrame msg) {
  send_frame_to_camera_senders(camera_senders_, std::move(msg.frame), "Camera", CAMERA_FRAME_COUNTER,
                               *camera_sender_count_);
  co_return;
}

asio::awaitable<void> CameraFeed::handle(NewNativeFrame msg) {
  send_frame_to_camera_senders(native_senders_, std::move(msg.frame), "Native camera", NATIVE_CAMERA_FRAME_COUNTER,
                               *native_sender_count_);
  co_return;
}

asio::awaitable<void> CameraFeed::handle(InputConnected msg) {
  log::trace(kTarget, "CameraFeed.InputConnected");
  if (setup_cancel_.is_cancelled()) co_return;
  auto* open = try_as_open();
  if (open == nullptr) co_return;
  if (open->handle_input_connected(std::move(msg))) {
    open->attached->finalize_pending_release();
    notify_ready_waiters();
  }
}

asio::awaitable<void> CameraFeed::handle(InputConnectFailed msg) {
  log::trace(kTarget, "CameraFeed.InputConnectFailed");
  auto* open = try_as_open();
  if (open == nullptr) co_return;
  if (!open->connecting || !(open->connecting->id == msg.id) || open->connecting->attempt != msg.attempt) co_return;
  release(std::move(open->connecting->stop));
  open->connecting.reset();
  if (open->attached) {
    open->attached->finalize_pending_release();
    release(std::move(open->attached->stop));
    open->attached.reset();
  }
  notify_ready_waiters();
}

asio::awaitable<bool> CameraFeed::handle(LockedInputReconnected msg) {
  auto* locked = std::get_if<LockedState>(&state_);
  const bool accepted = msg.input.attempt == setup_attempt_ && msg.lock_generation == lock_generation_ &&
                        !setup_cancel_.is_cancelled() && locked != nullptr && locked->attached.id == msg.input.id &&
                        !locked->lock.expired();
  if (!accepted) co_return false;
  locked->attached.stage_pending_release();
  auto id = msg.input.id;
  locked->attached.overwrite(std::move(id), std::move(msg.input));
  co_return true;
}

asio::awaitable<void> CameraFeed::handle(FinalizePendingRelease msg) {
  if (msg.attempt != setup_attempt_) co_return;
  if (auto* locked = std::get_if<LockedState>(&state_)) {
    if (locked->attached.id == msg.id) locked->attached.finalize_pending_release();
  } else if (auto& open = std::get<OpenState>(state_); open.attached && open.attached->id == msg.id) {
    open.attached->finalize_pending_release();
  }
  co_return;
}

asio::awaitable<void> CameraFeed::handle(AddRemovalCallback msg) {
  removal_callbacks_.push_back(std::move(msg.callback));
  co_return;
}

asio::awaitable<void> CameraFeed::handle(WaitReady msg) {
  const auto* open = std::get_if<OpenState>(&state_);
  if (open != nullptr && open->connecting) {
    ready_waiters_.push_back(std::move(msg.ready));
  } else {
    (void)msg.ready.send(true);
  }
  co_return;
}

template <typename T>
void send_frame_to_camera_senders(std::vector<rt::Sender<T>>& senders, T frame, const char* label,
                                  std::atomic<std::uint64_t>& counter, std::atomic<std::size_t>& count) {
  const std::uint64_t n = counter.fetch_add(1);
  const std::size_t before = senders.size();
  std::erase_if(senders, [](const rt::Sender<T>& s) { return s.is_closed(); });
  bool removed = senders.size() != before;
  if (removed)
    log::debug(kTarget, fmt::format("Removed {} closed {} senders before fanout", before - senders.size(), label));

  auto full_warning = [&](std::size_t i) {
    if (n % 30 == 0)
      log::warn(kTarget, fmt::format("{} sender {} channel full at frame {}, dropping frame", label, i, n));
  };
  std::vector<std::size_t> ready;
  for (std::size_t i = 0; i < senders.size(); ++i) {
    if (senders[i].queued() >= senders[i].capacity()) {
      full_warning(i);
    } else {
      ready.push_back(i);
    }
  }
  std::vector<std::size_t> closed;
  for (std::size_t k = 0; k < ready.size(); ++k) {
    const std::size_t i = ready[k];
    // Each receiver gets its own reference; the last one the frame itself.
    auto sent = k + 1 == ready.size() ? senders[i].try_send(std::move(frame)) : senders[i].try_send(T(frame));
    if (sent) continue;
    if (sent.error().is_full()) {
      full_warning(i);
    } else {
      log::debug(kTarget, fmt::format("{} sender {} closed at frame {}, will be removed", label, i, n));
      closed.push_back(i);
    }
  }
  if (!closed.empty()) {
    log::debug(kTarget, fmt::format("Removing {} closed {} senders", closed.size(), label));
    for (auto it = closed.rbegin(); it != closed.rend(); ++it) {
      senders[*it] = std::move(senders.back());
      senders.pop_back();
    }
    removed = true;
  }
  if (removed) count.store(senders.size());
}

template void send_frame_to_camera_senders(std::vector<rt::Sender<CameraFrame>>&, CameraFrame, const char*,
                                           std::atomic<std::uint64_t>&, std::atomic<std::size_t>&);
template void send_frame_to_camera_senders(std::vector<rt::Sender<NativeCameraFrame>>&, NativeCameraFrame, const char*,
                                           std::atomic<std::uint64_t>&, std::atomic<std::size_t>&);

}  // namespace rix::recording::feeds::camera
