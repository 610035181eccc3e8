// Running captures: the delivery thread between a device and its delegate,
// and the bounded stop.

#include "rix/camera/capture.h"

#include <fmt/format.h>

#include "rix/log/log.h"
#include "rix/rt/thread.h"

namespace rix::camera {
namespace {

constexpr const char* kTarget = "rix_camera::macos";
// How long one wait for a buffer lasts before the thread looks at its stop
// flag again.
constexpr std::chrono::milliseconds kPoll{50};

}  // namespace

std::mutex& capture_config_lock() {
  static std::mutex lock;
  return lock;
}

struct CaptureHandle::State {
  std::atomic<bool> stop{false};
  std::atomic<bool> failed{false};
  std::optional<rt::Thread<void>> thread;
};

Result<CaptureHandle> CaptureHandle::start(std::unique_ptr<camera_avfoundation::Device> device,
                                           camera_avfoundation::CallbackOutputDelegate delegate) {
  RIX_TRY(device->start());
  auto state = std::make_shared<State>();
  // The thread owns the device and the delegate: a device that hangs keeps
  // only this thread, never the caller.
  auto body = [state, device = std::shared_ptr<camera_avfoundation::Device>(std::move(device)),
               delegate = std::make_shared<camera_avfoundation::CallbackOutputDelegate>(std::move(delegate))] {
    std::uint64_t empty_buffers = 0;
    while (!state->stop.load()) {
      auto next = device->next(kPoll);
      if (!next) {
        log::warn(kTarget, fmt::format("Camera device failed: {}", next.error().display()));
        state->failed.store(true);
        break;
      }
      if (next->dropped > 0) delegate->did_drop(next->dropped, next->drop_reason);
      if (!next->buffer) continue;
      if (next->buffer->bytes().empty()) {
        // A buffer without a picture is counted, not passed on.
        if (++empty_buffers == 1 || empty_buffers % 100 == 0) {
          log::warn(kTarget, "Camera output delivered sample buffer(s) without an image buffer",
                    {{"count", empty_buffers}});
        }
        continue;
      }
      delegate->did_output(*next->buffer);
    }
    device->stop();
  };
  auto thread = rt::Thread<void>::spawn("camera-delivery", std::move(body));
  if (!thread) {
    return std::unexpected(thread.error());
  }
  state->thread.emplace(std::move(*thread));
  return CaptureHandle(std::move(state));
}

CaptureHandle& CaptureHandle::operator=(CaptureHandle&& o) noexcept {
  if (this != &o) {
    stop_capturing();
    state_ = std::move(o.state_);
    stopped_ = std::exchange(o.stopped_, true);
  }
  return *this;
}

CaptureHandle::~CaptureHandle() { stop_capturing(); }

bool CaptureHandle::device_failed() const { return state_ != nullptr && state_->failed.load(); }

void CaptureHandle::stop_capturing(std::chrono::milliseconds limit) {
  if (state_ == nullptr || stopped_) return;
  stopped_ = true;
  std::lock_guard lock(capture_config_lock());
  state_->stop.store(true);
  if (!state_->thread) return;
  if (state_->thread->join_for(limit)) return;
  log::warn(kTarget, "Camera capture did not stop in time, leaving the device to its thread",
            {{"limit_ms", static_cast<std::int64_t>(limit.count())}});
  (void)rt::Thread<void>::reap_later(std::move(*state_->thread), [](const std::string& name, auto) {
    log::info(kTarget, fmt::format("Camera thread {} ended after its stop time-out", name));
  });
  state_->thread.reset();
}

}  // namespace rix::camera
