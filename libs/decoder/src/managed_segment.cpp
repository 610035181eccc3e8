#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"  // g++ 12 false positive on expected<> moves

#include "rix/decoder/managed_segment.h"

#include <asio/experimental/awaitable_operators.hpp>

namespace rix::decoder {

std::string ManagedSegmentError::display() const {
  if (source == Source::Message || !video) return message;
  return video->display();
}

std::shared_ptr<ManagedRecordingSegmentDecoders> ManagedRecordingSegmentDecoders::spawn(
    std::size_t segment_index, ManagedTrackToPlay screen, std::optional<ManagedTrackToPlay> camera, bool hw_accel) {
  auto d = std::make_shared<ManagedRecordingSegmentDecoders>();
  d->segment_index_ = segment_index;
  auto s = spawn_managed_video_decoder("screen", std::move(screen.input), screen.start_offset, screen.fps, hw_accel);
  if (!s) {
    d->fail({ManagedSegmentError::Source::Screen, {}, s.error()});
    return d;
  }
  d->screen_ = std::move(s->decoder);
  d->screen_stop_ = std::move(s->stop);
  if (camera) {
    auto c =
        spawn_managed_video_decoder("camera", std::move(camera->input), camera->start_offset, camera->fps, hw_accel);
    if (!c) {
      d->fail({ManagedSegmentError::Source::Camera, {}, c.error()});
      d->screen_stop_->cancel();
      return d;
    }
    d->camera_ = std::move(c->decoder);
    d->camera_stop_ = std::move(c->stop);
  }
  return d;
}

ManagedSegmentError ManagedRecordingSegmentDecoders::fail(ManagedSegmentError error) {
  const std::lock_guard lock(mutex_);
  if (!terminal_) terminal_ = std::move(error);
  return *terminal_;
}

std::optional<ManagedSegmentError> ManagedRecordingSegmentDecoders::terminal_error() {
  {
    const std::lock_guard lock(mutex_);
    if (terminal_) return terminal_;
  }
  if (screen_)
    if (auto f = screen_->control->failure()) return fail({ManagedSegmentError::Source::Screen, {}, *f});
  if (camera_)
    if (auto f = camera_->control->failure()) return fail({ManagedSegmentError::Source::Camera, {}, *f});
  return std::nullopt;
}

std::pair<std::optional<ManagedVideoStopHandle>, std::optional<ManagedVideoStopHandle>>
ManagedRecordingSegmentDecoders::stop_handles() const {
  return {screen_stop_, camera_stop_};
}

asio::awaitable<ManagedSegmentError> wait_for_terminal_error(std::shared_ptr<ManagedRecordingSegmentDecoders> d) {
  using namespace asio::experimental::awaitable_operators;
  if (auto e = d->terminal_error()) co_return *e;
  if (!d->screen())
    co_return d->fail({ManagedSegmentError::Source::Message, "Managed display worker is unavailable", {}});
  auto screen = d->screen()->control->subscribe();
  std::optional<rt::WatchReceiver<ManagedVideoStatus>> camera;
  if (d->camera()) camera = d->camera()->control->subscribe();
  for (;;) {
    if (auto e = d->terminal_error()) co_return *e;
    if (!camera) {
      auto changed = screen.changed();
      (void)co_await std::move(changed);
      continue;
    }
    auto a = screen.changed();
    auto b = camera->changed();
    auto either = std::move(a) || std::move(b);
    (void)co_await std::move(either);
  }
}

}  // namespace rix::decoder
