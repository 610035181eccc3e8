// The native camera source: registration on the feed, the forwarding loop and
// its stop.

#include "rix/recording/sources/native_camera.h"

#include <asio/experimental/awaitable_operators.hpp>

#include "rix/log/log.h"

namespace rix::recording::sources::native_camera {

asio::awaitable<void> forward_native_frames(rt::Receiver<NativeCameraFrame> frames, rt::Sender<NativeCameraFrame> video,
                                            std::shared_ptr<std::atomic<bool>> stop,
                                            rt::OneshotReceiver<bool> stop_notifier) {
  using namespace asio::experimental::awaitable_operators;
  while (!stop->load()) {
    auto next = frames.recv();
    auto stopped = stop_notifier.recv();
    auto race = std::move(next) || std::move(stopped);
    auto r = co_await std::move(race);
    if (r.index() == 1 || stop->load()) break;
    auto& frame = std::get<0>(r);
    if (!frame) break;
    (void)video.try_send(std::move(*frame));
  }
}

asio::awaitable<Result<NativeCameraSource>> NativeCameraSource::setup(
    std::shared_ptr<feeds::camera::CameraFeedRef> feed, rt::Sender<NativeCameraFrame> video, std::size_t capacity) {
  auto [tx, rx] = rt::exact_channel<NativeCameraFrame>(capacity);
  // Bounded: a feed that does not answer must not hold the pipeline build.
  // On either failure both channel ends go, so a sender that still reaches
  // the feed later has no receiver behind it.
  auto add = feed->ask_for(feeds::camera::AddNativeSender{std::move(tx)}, kAddSenderLimit);
  auto added = co_await std::move(add);
  if (!added && added.error().kind() == rt::ActorError::Kind::Timeout)
    co_return std::unexpected(Error("Timed out adding native camera sender", ErrorKind::TimedOut));
  if (!added) co_return std::unexpected(added.error().to_error().context("Failed to add native camera sender"));
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto [notify_tx, notify_rx] = rt::oneshot<bool>();
  rt::Handle::current().spawn(forward_native_frames(std::move(rx), std::move(video), stop, std::move(notify_rx)));
  co_return NativeCameraSource(stop, std::move(notify_tx));
}

Status NativeCameraSource::stop() {
  log::debug("rix_recording::sources::native_camera", "Native camera source: stopping");
  stop_->exchange(true);
  if (notifier_) {
    auto n = std::move(*notifier_);
    notifier_.reset();
    (void)n.send(true);
  }
  return {};
}

}  // namespace rix::recording::sources::native_camera
