// The capture thread of a stream: waits for damage (and cursor moves),
// paces grabs at the frame interval, converts into the bounded pool and hands
// frames to the output callback.

#include "rix/tarko_vazuzozevturekit/capture.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <span>

#include <libyuv/scale_argb.h>

#include "rix/log/log.h"
#include "rix/media_frame/bounded_pool.h"
#include "rix/pulse/record_stream.h"
#include "rix/rt/thread.h"
#include "rix/tarko_vazuzozevturekit/nv12.h"
#include "x11_source.h"

namespace rix::tarko_vazuzozevturekit {
namespace {

constexpr const char* kTarget = "tarko_vazuzozevturekit::capture";
using Clock = std::chrono::steady_clock;
// How often a stream without damage still looks whether its monitor or
// window is there.
constexpr auto kRecheckEvery = std::chrono::milliseconds(500);
// Opening and starting the system audio give up after this.
constexpr auto kAudioOpenLimit = std::chrono::seconds(3);
constexpr std::uint32_t kAudioRate = 48000;
constexpr std::uint8_t kAudioChannels = 2;

}  // namespace

struct Capturer::Impl {
  ContentFilter filter;
  StreamConfig config;
  CapturerCallbacks callbacks;

  std::mutex mutex;  // start and stop
  std::optional<rt::Thread<void>> thread;
  int wake_fd = -1;
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> running{false};
  std::atomic<std::uint64_t> delivered{0};
  std::atomic<std::uint64_t> dropped{0};
  std::atomic<std::uint64_t> grabs{0};

  // The system audio; its own lock, since the capture thread ends it when
  // the system stops the stream while stop() holds `mutex` to join it.
  std::mutex audio_mutex;
  std::unique_ptr<pulse::RecordStream> audio;

  ~Impl() {
    if (wake_fd >= 0) ::close(wake_fd);
  }

  void deliver(VideoFrame frame) {
    if (!callbacks.on_output) return;
    try {
      callbacks.on_output(OutputType::Screen, SampleBuffer{std::move(frame)});
    } catch (...) {
      log::warn(kTarget, "Suppressed panic in VazuzoZevtureKit output callback",
                {{"error", current_exception_message()}});
    }
  }

  void deliver_audio(std::span<const std::byte> data, const pulse::CaptureTimes& times) {
    if (!callbacks.on_output) return;
    AudioSamples samples;
    samples.data.assign(data.begin(), data.end());
    samples.rate = kAudioRate;
    samples.channels = kAudioChannels;
    const auto ns = std::max<std::int64_t>(times.capture_ns, 0);
    samples.captured = timestamp::Instant{ns / 1'000'000'000, static_cast<std::uint32_t>(ns % 1'000'000'000)};
    try {
      callbacks.on_output(OutputType::Audio, SampleBuffer{std::nullopt, std::move(samples)});
    } catch (...) {
      log::warn(kTarget, "Suppressed panic in VazuzoZevtureKit output callback",
                {{"error", current_exception_message()}});
    }
  }

  // Opens the default sink's monitor, corked.
  Result<std::unique_ptr<pulse::RecordStream>> open_audio() {
    const auto deadline = Clock::now() + kAudioOpenLimit;
    pulse::Request request;
    request.deadline = deadline;
    auto snapshot = pulse::introspect(request);
    if (!snapshot) return std::unexpected(snapshot.error());
    auto monitor = pulse::system_audio_source(*snapshot);
    if (!monitor) return fail("The audio server has no default output to record", ErrorKind::NotFound);
    pulse::RecordOptions options;
    options.stream_name = "System audio";
    options.source = monitor->name;
    options.spec = pulse::RecordSpec{pulse::RecordFormat::F32, kAudioRate, kAudioChannels};
    options.deadline = deadline;
    std::weak_ptr<Impl> weak = self;
    pulse::RecordCallbacks cbs;
    cbs.data = [weak](std::span<const std::byte> data, const pulse::CaptureTimes& times) {
      if (auto impl = weak.lock()) impl->deliver_audio(data, times);
    };
    cbs.error = [](const Error& error) {
      // The screen goes on; the audio track goes quiet until the stream is
      // started again.
      log::warn(kTarget, "System audio stream ended", {{"error", error.display()}});
    };
    return pulse::RecordStream::open(std::move(options), std::move(cbs));
  }

  void end_audio() {
    std::unique_ptr<pulse::RecordStream> ending;
    {
      std::lock_guard lock(audio_mutex);
      ending = std::move(audio);
    }
  }

  std::weak_ptr<Impl> self;

  void stopped_by_system(const std::string& reason) {
    running = false;
    end_audio();
    log::warn(kTarget, "Screen capture stream stopped by the X server", {{"reason", reason}});
    if (!callbacks.on_stop) return;
    try {
      callbacks.on_stop(StreamError{kStreamErrorDomain, kSystemStopped, reason});
    } catch (...) {
      log::warn(kTarget, "Suppressed panic in VazuzoZevtureKit stop callback",
                {{"error", current_exception_message()}});
    }
  }

  // Converts the grabbed BGRX picture into a pooled frame of the output size.
  void convert(const std::uint8_t* bgrx, int width, int height, media_frame::Frame& out,
               std::vector<std::uint8_t>& scaled) {
    const int ow = out.width();
    const int oh = out.height();
    int stride = width * 4;
    if (ow != width || oh != height) {
      scaled.resize(static_cast<std::size_t>(ow) * static_cast<std::size_t>(oh) * 4);
      libyuv::ARGBScale(bgrx, stride, width, height, scaled.data(), ow * 4, ow, oh, libyuv::kFilterBilinear);
      bgrx = scaled.data();
      stride = ow * 4;
    }
    AVFrame* f = out.av();
    if (config.pixel_format == PixelFormat::Nv12) {
      bgrx_to_nv12(bgrx, stride, ow, oh, Nv12Planes{f->data[0], f->linesize[0], f->data[1], f->linesize[1]});
      return;
    }
    // BGRA: the X pixels' fourth byte is padding, so the alpha is made opaque.
    for (int y = 0; y < oh; ++y) {
      const auto* s = reinterpret_cast<const std::uint32_t*>(bgrx + static_cast<std::ptrdiff_t>(y) * stride);
      auto* d = reinterpret_cast<std::uint32_t*>(f->data[0] + static_cast<std::ptrdiff_t>(y) * f->linesize[0]);
      for (int x = 0; x < ow; ++x) d[x] = s[x] | 0xff000000u;
    }
  }

  void run(x11::Source source) {
    xcb_connection_t* c = source.connection();
    const auto interval = std::chrono::milliseconds(std::max<std::int64_t>(0, config.min_frame_interval.value) * 1000 /
                                                    std::max(1, config.min_frame_interval.timescale));
    const AVPixelFormat format = config.pixel_format == PixelFormat::Nv12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_BGRA;
    std::optional<media_frame::BoundedFramePool> pool;
    std::vector<std::uint8_t> scaled;
    bool dirty = true;  // the first picture is always delivered
    source.poll_cursor();
    auto next_due = Clock::now();
    auto next_recheck = Clock::now() + kRecheckEvery;

    while (!stop_requested.load()) {
      const auto now = Clock::now();
      // Sleep until a grab is due, the cursor is due to be looked at, or
      // events arrive.
      auto wake_at = next_recheck;
      if (dirty || config.shows_cursor) wake_at = std::min(wake_at, std::max(now, next_due));
      const auto timeout_ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(wake_at - now + std::chrono::microseconds(999)).count();
      pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wake_fd, POLLIN, 0}};
      if (xcb_generic_event_t* queued = xcb_poll_for_queued_event(c)) {
        std::free(queued);  // handled below with the rest
        dirty = true;
      } else {
        ::poll(fds, 2, static_cast<int>(std::max<std::int64_t>(0, timeout_ms)));
      }
      if (stop_requested.load()) break;

      std::optional<x11::Stopped> stopped;
      while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
        if (!stopped) stopped = source.handle_event(e, dirty);
        std::free(e);
      }
      if (!stopped && xcb_connection_has_error(c) != 0) stopped = x11::Stopped{"The X connection broke"};
      if (!stopped && Clock::now() >= next_recheck) {
        stopped = source.recheck();
        next_recheck = Clock::now() + kRecheckEvery;
      }
      if (stopped) {
        stopped_by_system(stopped->reason);
        return;
      }
      if (Clock::now() < next_due) continue;
      if (source.poll_cursor()) dirty = true;
      if (!dirty) {
        next_due = Clock::now() + interval;
        continue;
      }

      const int ow = config.width > 0 ? static_cast<int>(config.width) : source.width();
      const int oh = config.height > 0 ? static_cast<int>(config.height) : source.height();
      if (!pool || pool->width() != ow || pool->height() != oh) {
        auto created = media_frame::BoundedFramePool::create(
            format, ow, oh, static_cast<std::size_t>(std::max<std::int64_t>(1, config.queue_depth)),
            config.max_pool_bytes);
        if (!created) {
          stopped_by_system(created.error().display());
          return;
        }
        pool.emplace(std::move(*created));
      }
      auto frame = pool->try_get();
      if (!frame) {
        // The consumer holds every frame: drop this one and try again later.
        ++dropped;
        next_due = Clock::now() + interval;
        continue;
      }
      const auto grab_started = Clock::now();
      timestamp::Instant captured;
      auto pixels = source.grab(captured);
      ++grabs;
      if (!pixels) {
        stopped_by_system(pixels.error().reason);
        return;
      }
      convert(*pixels, source.width(), source.height(), *frame, scaled);
      dirty = false;
      // Paced from the grab's start, so the conversion does not stretch the interval.
      next_due = grab_started + interval;
      ++delivered;
      deliver(VideoFrame(std::move(*frame), config.pixel_format, captured));
    }
    running = false;
  }
};

Capturer::Capturer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
Capturer::Capturer(Capturer&&) noexcept = default;
Capturer& Capturer::operator=(Capturer&&) noexcept = default;
Capturer::~Capturer() {
  if (impl_) (void)stop();
}

Status Capturer::start() {
  std::lock_guard lock(impl_->mutex);
  if (impl_->thread && !impl_->thread->is_finished()) return fail("The screen capture stream is already running");
  if (impl_->thread) {
    (void)impl_->thread->join();
    impl_->thread.reset();
  }
  auto source = x11::Source::open(impl_->filter, impl_->config);
  if (!source) return std::unexpected(source.error());
  std::unique_ptr<pulse::RecordStream> audio;
  if (impl_->config.captures_audio) {
    auto opened = impl_->open_audio();
    if (!opened) return std::unexpected(opened.error().context("System audio could not be started"));
    audio = std::move(*opened);
  }
  if (impl_->wake_fd < 0) impl_->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl_->wake_fd < 0) return std::unexpected(errno_error("eventfd"));
  std::uint64_t drain = 0;
  while (::read(impl_->wake_fd, &drain, sizeof drain) > 0) {
  }
  impl_->stop_requested = false;
  impl_->running = true;
  auto impl = impl_;
  auto thread = rt::Thread<void>::spawn(
      "screen-capture",
      [impl, s = std::make_shared<x11::Source>(std::move(*source))]() mutable { impl->run(std::move(*s)); });
  if (!thread) {
    impl_->running = false;
    return std::unexpected(thread.error());
  }
  impl_->thread.emplace(std::move(*thread));
  if (audio) {
    if (auto started = audio->start(Clock::now() + kAudioOpenLimit); !started) {
      auto error = started.error().context("System audio could not be started");
      impl_->stop_requested = true;
      const std::uint64_t one = 1;
      (void)!::write(impl_->wake_fd, &one, sizeof one);
      (void)impl_->thread->join_for(std::chrono::seconds(5));
      impl_->thread.reset();
      impl_->running = false;
      return std::unexpected(std::move(error));
    }
    {
      std::lock_guard audio_lock(impl_->audio_mutex);
      impl_->audio = std::move(audio);
    }
    // The system may have stopped the screen meanwhile: the audio goes too.
    if (!impl_->running.load()) impl_->end_audio();
  }
  return {};
}

Status Capturer::stop() {
  std::lock_guard lock(impl_->mutex);
  impl_->end_audio();
  if (!impl_->thread) return {};
  impl_->stop_requested = true;
  const std::uint64_t one = 1;
  (void)!::write(impl_->wake_fd, &one, sizeof one);
  auto joined = impl_->thread->join_for(std::chrono::seconds(5));
  if (!joined) return fail("The screen capture thread did not stop within 5 s", ErrorKind::TimedOut);
  impl_->thread.reset();
  impl_->running = false;
  return {};
}

bool Capturer::running() const { return impl_->running.load(); }

bool Capturer::audio_running() const {
  std::lock_guard lock(impl_->audio_mutex);
  return impl_->audio != nullptr;
}
const StreamConfig& Capturer::config() const { return impl_->config; }

StreamStats Capturer::stats() const {
  return StreamStats{impl_->delivered.load(), impl_->dropped.load(), impl_->grabs.load()};
}

Result<Capturer> CapturerBuilder::build(ContentFilter filter, StreamConfig config, CapturerCallbacks callbacks) {
  auto impl = std::make_shared<Capturer::Impl>();
  impl->filter = std::move(filter);
  impl->config = config;
  impl->callbacks = std::move(callbacks);
  impl->self = impl;
  return Capturer(std::move(impl));
}

}  // namespace rix::tarko_vazuzozevturekit
