#pragma once
// The camera feed: the actor that owns the selected camera. Selecting a
// camera starts a set-up (a "camera-capture" thread that starts the capture
// and then keeps it running); the connected capture is attached; a recording
// locks the attached camera, and a restarted capture of the same camera is
// swapped into a locked feed without giving up the lock. Every frame is fanned
// out to the registered senders without waiting: a full consumer loses the
// frame, never delays the others.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "rix/recording/feeds/camera/types.h"
#include "rix/rt/actor.h"
#include "rix/rt/oneshot.h"

namespace rix::recording::feeds::camera {

class CameraFeed;
using CameraFeedRef = rt::ActorRef<CameraFeed>;
// How set-ups, captures and locks reach the feed without keeping it alive.
using FeedLink = std::weak_ptr<CameraFeedRef>;

inline std::atomic<std::uint64_t> CAMERA_FRAME_COUNTER{0};
inline std::atomic<std::uint64_t> NATIVE_CAMERA_FRAME_COUNTER{0};

// Messages.
struct SetInput {
  DeviceOrModelID id;
  std::optional<CameraFormatPreference> preference;
};
struct RemoveInput {};
struct Lock {};
struct Unlock {
  std::uint64_t generation = 0;
};
struct AddSender {
  rt::Sender<CameraFrame> sender;
};
struct AddNativeSender {
  rt::Sender<NativeCameraFrame> sender;
};
struct NewFrame {
  CameraFrame frame;
};
struct NewNativeFrame {
  NativeCameraFrame frame;
};
struct InputConnectFailed {
  DeviceOrModelID id;
  std::uint64_t attempt = 0;
};
struct LockedInputReconnected {
  InputConnected input;
  std::uint64_t lock_generation = 0;
};
struct FinalizePendingRelease {
  DeviceOrModelID id;
  std::uint64_t attempt = 0;
};
// Called, in order, whenever the input is removed.
struct AddRemovalCallback {
  std::function<void()> callback;
};
// Notified when the pending set-up has finished (at once when none is).
struct WaitReady {
  rt::OneshotSender<bool> ready;  // sent true
};

class LockFeedError {
 public:
  enum class Kind { Locked, NoInput, InitializeFailed };
  explicit LockFeedError(Kind kind, std::optional<SetInputError> cause = std::nullopt)
      : kind_(kind), cause_(std::move(cause)) {}
  Kind kind() const { return kind_; }
  const std::optional<SetInputError>& cause() const { return cause_; }
  std::string display() const;

 private:
  Kind kind_;
  std::optional<SetInputError> cause_;
};

// A recording's hold on the attached camera; dropping it unlocks the feed.
class CameraFeedLock {
 public:
  struct Token {};
  CameraFeedLock(std::shared_ptr<Token> token, CameraInfo camera, VideoInfo video_info, std::uint64_t generation,
                 FeedLink feed);
  CameraFeedLock(CameraFeedLock&&) noexcept = default;
  CameraFeedLock& operator=(CameraFeedLock&&) noexcept = default;
  ~CameraFeedLock();

  const CameraInfo& camera() const { return camera_; }
  const VideoInfo& video_info() const { return video_info_; }
  std::uint64_t generation() const { return generation_; }

 private:
  std::shared_ptr<Token> token_;
  CameraInfo camera_;
  VideoInfo video_info_;
  std::uint64_t generation_ = 0;
  FeedLink feed_;
};

class CameraFeed {
 public:
  // Starts the actor; the returned reference is the feed's owner (set-ups,
  // captures and locks only hold links to it).
  static std::shared_ptr<CameraFeedRef> spawn(const rt::Handle& rt, CameraTimings timings = {});

  struct SetSelf {
    FeedLink self;
  };

  asio::awaitable<void> handle(SetSelf msg);
  asio::awaitable<std::expected<SharedSetupOutcome, SetInputError>> handle(SetInput msg);
  asio::awaitable<std::expected<void, SetInputError>> handle(RemoveInput msg);
  asio::awaitable<std::expected<CameraFeedLock, LockFeedError>> handle(Lock msg);
  asio::awaitable<void> handle(Unlock msg);
  asio::awaitable<void> handle(AddSender msg);
  asio::awaitable<void> handle(AddNativeSender msg);
  asio::awaitable<void> handle(NewFrame msg);
  asio::awaitable<void> handle(NewNativeFrame msg);
  asio::awaitable<void> handle(InputConnected msg);
  asio::awaitable<void> handle(InputConnectFailed msg);
  asio::awaitable<bool> handle(LockedInputReconnected msg);
  asio::awaitable<void> handle(FinalizePendingRelease msg);
  asio::awaitable<void> handle(AddRemovalCallback msg);
  asio::awaitable<void> handle(WaitReady msg);

  // State, public for the set-up code and tests that inspect it through
  // messages only.
  struct ConnectingState {
    StopSender stop;
    DeviceOrModelID id;
    SharedSetupOutcome ready;
    std::uint64_t attempt = 0;
  };
  struct AttachedState {
    StopSender stop;
    std::optional<StopSender> pending_release;
    CameraInfo camera;
    DeviceOrModelID id;
    std::optional<CameraFormatPreference> preference;
    VideoInfo video_info;

    void stage_pending_release();
    void finalize_pending_release();
    void overwrite(DeviceOrModelID new_id, InputConnected payload);
  };
  struct OpenState {
    std::optional<ConnectingState> connecting;
    std::optional<AttachedState> attached;
    bool handle_input_connected(InputConnected payload);
  };
  struct LockedState {
    AttachedState attached;
    std::weak_ptr<CameraFeedLock::Token> lock;
  };

 private:
  explicit CameraFeed(CameraTimings timings);
  OpenState* try_as_open();
  void notify_ready_waiters();
  FrameRecipients recipients() const;

  std::variant<OpenState, LockedState> state_;
  std::vector<rt::Sender<CameraFrame>> camera_senders_;
  std::vector<rt::Sender<NativeCameraFrame>> native_senders_;
  std::vector<rt::OneshotSender<bool>> ready_waiters_;
  std::vector<std::function<void()>> removal_callbacks_;
  std::shared_ptr<SetupPermits> setup_permits_ = std::make_shared<SetupPermits>(2);
  rt::CancellationToken setup_cancel_;
  std::shared_ptr<std::atomic<std::size_t>> camera_sender_count_ = std::make_shared<std::atomic<std::size_t>>(0);
  std::shared_ptr<std::atomic<std::size_t>> native_sender_count_ = std::make_shared<std::atomic<std::size_t>>(0);
  std::uint64_t lock_generation_ = 0;
  std::uint64_t setup_attempt_ = 0;
  CameraTimings timings_;
  FeedLink self_;
};

// Sends one frame to every sender of the list without waiting (the fan-out
// of NewFrame and NewNativeFrame); updates `count` when senders are removed.
template <typename T>
void send_frame_to_camera_senders(std::vector<rt::Sender<T>>& senders, T frame, const char* label,
                                  std::atomic<std::uint64_t>& counter, std::atomic<std::size_t>& count);

}  // namespace rix::recording::feeds::camera
