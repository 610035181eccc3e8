#pragma once
// The vocabulary of the camera feed: which camera is asked for, the format
// preference, the feed's errors, what a connected set-up reports, the frames
// handed to consumers, the shared outcome of a set-up and its permits.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <asio/awaitable.hpp>

#include "rix/camera/camera.h"
#include "rix/camera_avfoundation/sample_buffer.h"
#include "rix/media_frame/frame.h"
#include "rix/media_info/video_info.h"
#include "rix/rt/cancellation.h"
#include "rix/rt/channel.h"
#include "rix/timestamp/timestamp.h"

namespace rix::recording::feeds::camera {

using media_info::VideoInfo;
using rix::camera::CameraFormat;
using rix::camera::CameraInfo;
using rix::camera::ModelID;

inline constexpr const char* kTarget = "rix_recording::feeds::camera";

// The camera asked for: a device's unique id, or a camera model.
class DeviceOrModelID {
 public:
  DeviceOrModelID() = default;  // an empty device id
  static DeviceOrModelID device_id(std::string id) { return DeviceOrModelID(std::move(id)); }
  static DeviceOrModelID model_id(ModelID id) { return DeviceOrModelID(std::move(id)); }

  bool is_device_id() const { return std::holds_alternative<std::string>(value_); }
  // Whether a listed camera is this one (by unique id or by model).
  bool matches(const CameraInfo& camera) const;
  // DeviceID("…") or ModelID(ModelID { vid: "…", pid: "…" }).
  std::string debug() const;
  friend bool operator==(const DeviceOrModelID&, const DeviceOrModelID&) = default;

 private:
  explicit DeviceOrModelID(std::variant<std::string, ModelID> v) : value_(std::move(v)) {}
  std::variant<std::string, ModelID> value_;
};

struct CameraFormatPreference {
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<float> frame_rate;
};

class SetInputError {
 public:
  enum class Kind {
    Locked,
    DeviceNotFound,
    BuildStreamCrashed,
    SetupCancelled,
    InvalidFormat,
    Timeout,
    StartCapturing,
    Initialisation
  };
  explicit SetInputError(Kind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}
  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  // "FeedLocked", "DeviceNotFound", "BuildStreamCrashed", "Camera setup was
  // cancelled by a newer selection", "InvalidFormat", "CameraTimeout",
  // "StartCapturing/{}", "Failed to initialize camera".
  std::string display() const;
  friend bool operator==(const SetInputError&, const SetInputError&) = default;

 private:
  Kind kind_;
  std::string text_;
};

// The stop signal of one capture: unit messages, capacity 1.
using StopSender = rt::Sender<std::monostate>;
using StopReceiver = rt::Receiver<std::monostate>;
std::pair<StopSender, StopReceiver> stop_channel();
// Sends the stop signal without waiting; the result is ignored.
void send_stop(const StopSender& stop);

// What a connected set-up reports (the feed message and the set-up outcome).
struct InputConnected {
  StopSender stop;
  CameraInfo camera;
  DeviceOrModelID id;
  std::optional<CameraFormatPreference> preference;
  std::uint64_t attempt = 0;
  VideoInfo video_info;
};

using CameraSetupOutcome = std::expected<InputConnected, SetInputError>;

// A converted camera frame and a native one (the device's buffer, shared).
struct CameraFrame {
  timestamp::Timestamp timestamp;
  media_frame::Frame frame;
};
struct NativeCameraFrame {
  timestamp::Timestamp timestamp;
  camera_avfoundation::SampleBuffer buffer;
};

// Where the capture's frame callback hands frames: a non-waiting offer, and
// the number of consumers behind it (nothing is prepared for none).
template <typename T>
struct FrameRecipient {
  std::function<bool(T)> try_send;
  std::shared_ptr<std::atomic<std::size_t>> listeners = std::make_shared<std::atomic<std::size_t>>(0);
};
struct FrameRecipients {
  FrameRecipient<CameraFrame> frames;
  FrameRecipient<NativeCameraFrame> native;
};

// The outcome of one set-up, shared by every waiter: each gets its own copy.
class SharedSetupOutcome {
 public:
  SharedSetupOutcome();
  // The first value wins; later ones are ignored.
  void resolve(CameraSetupOutcome outcome) const;
  bool is_resolved() const;
  asio::awaitable<CameraSetupOutcome> wait() const;
  CameraSetupOutcome wait_blocking() const;

 private:
  struct State {
    std::mutex mutex;
    std::optional<CameraSetupOutcome> value;
    rt::CancellationToken done;
  };
  static asio::awaitable<CameraSetupOutcome> wait_on(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// The feed's set-up semaphore: how many set-ups may be starting a camera.
class SetupPermits {
 public:
  explicit SetupPermits(std::size_t permits) : free_(permits) {}
  class Permit {
   public:
    explicit Permit(std::shared_ptr<SetupPermits> owner) : owner_(std::move(owner)) {}
    Permit(Permit&&) noexcept = default;
    Permit& operator=(Permit&&) noexcept = default;
    ~Permit() { release(); }
    void release() {
      if (auto o = std::exchange(owner_, nullptr)) o->free_.fetch_add(1);
    }

   private:
    std::shared_ptr<SetupPermits> owner_;
  };
  static std::optional<Permit> try_acquire(const std::shared_ptr<SetupPermits>& permits);
  void close() { closed_.store(true); }
  bool closed() const { return closed_.load(); }
  std::size_t available() const { return free_.load(); }

 private:
  std::atomic<std::size_t> free_;
  std::atomic<bool> closed_{false};
};

// Every wait of the camera path, injectable so tests run them in
// milliseconds.
struct CameraTimings {
  std::chrono::milliseconds setup_deadline{10'000};
  std::chrono::milliseconds first_frame{4'000};
  std::chrono::milliseconds compatibility_delay{150};
  std::chrono::milliseconds stop_settle{50};
  std::chrono::milliseconds lock_wait{10'000};
  std::chrono::milliseconds capture_stop_limit{2'000};
};

// round2: × 100, rounded half away from zero, ÷ 100, in 32-bit floats.
float round2(float x);

}  // namespace rix::recording::feeds::camera
