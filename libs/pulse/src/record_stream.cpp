// Record streams on a threaded main loop: one loop, context and stream per
// RecordStream, so that a stream's failure or its closing touches nothing
// else. Waits during opening poll the loop's state under its lock (every few
// milliseconds), which keeps them bounded by the deadline and the caller's
// cancellation check without any help from the server.

#include "rix/pulse/record_stream.h"

#include <pulse/pulseaudio.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#if defined(__SANITIZE_THREAD__)
// libpulse is not instrumented: it hands mutexes and recycled packet buffers
// between its threads through its own lock-free lists, which ThreadSanitizer
// cannot see, so the library's own accesses to them read as races. Only those
// functions are named: our own accesses, and the loop's mutex as the
// synchronisation of them, are still checked.
extern "C" const char* __tsan_default_suppressions() {
  return "race:pa_mutex_*\nrace:pa_xmalloc*\nrace:pa_packet_*\nrace:pa_iochannel_*\nrace:pa_srbchannel_*\n"
         "race:pa_memblock*\nrace:pa_flist_*\n";
}
#endif

namespace rix::pulse {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(5);

std::int64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

pa_sample_format_t pa_format(RecordFormat format) {
  switch (format) {
    case RecordFormat::U8: return PA_SAMPLE_U8;
    case RecordFormat::S16: return PA_SAMPLE_S16LE;
    case RecordFormat::S32: return PA_SAMPLE_S32LE;
    case RecordFormat::F32: return PA_SAMPLE_FLOAT32LE;
  }
  return PA_SAMPLE_FLOAT32LE;
}

// Holds the loop's lock for its scope.
class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

}  // namespace

std::size_t bytes_per_sample(RecordFormat format) {
  switch (format) {
    case RecordFormat::U8: return 1;
    case RecordFormat::S16: return 2;
    case RecordFormat::S32:
    case RecordFormat::F32: return 4;
  }
  return 4;
}

CaptureLatency::CaptureLatency(std::chrono::nanoseconds fragment, std::chrono::nanoseconds ceiling)
    : fragment_(fragment),
      unsettled_cap_(std::max<std::chrono::nanoseconds>(2 * fragment, std::chrono::milliseconds(40))),
      ceiling_(ceiling) {}

std::chrono::nanoseconds CaptureLatency::apply(std::optional<std::chrono::nanoseconds> reading) const {
  // Without a reading the fragment has just been completed: its first frame
  // is about one fragment old.
  if (!reading) return std::min(fragment_, ceiling_);
  const auto r = std::max(*reading, std::chrono::nanoseconds::zero());
  return std::min(r, settled() ? ceiling_ : std::min(unsettled_cap_, ceiling_));
}

struct RecordStream::Impl {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* ctx = nullptr;
  pa_stream* stream = nullptr;
  RecordSpec spec;
  std::uint32_t fragment_frames = 0;
  std::size_t frame_bytes = 0;
  RecordCallbacks callbacks;
  std::optional<CaptureLatency> latency;
  // Main-loop thread only (under the loop's lock).
  bool ready = false;    // opening has finished: failures go to the error callback
  bool closing = false;  // the owner is tearing down: no more callbacks
  bool error_reported = false;
  bool started = false;
  // Captured bytes not yet handed on: the server may deliver fragments as
  // small as one frame, which are gathered into fragments of the requested
  // size so that the receiver sees buffers like a device's.
  std::vector<std::byte> pending;
  CaptureTimes pending_times;
  int cork_result = -1;  // -1 pending, 0 failed, 1 done

  ~Impl() {
    if (loop == nullptr) return;
    {
      LoopLock lock(loop);
      closing = true;
      if (stream != nullptr) {
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_latency_update_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
      }
      if (ctx != nullptr) {
        pa_context_set_state_callback(ctx, nullptr, nullptr);
        pa_context_disconnect(ctx);
        pa_context_unref(ctx);
        ctx = nullptr;
      }
    }
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
  }

  void report(const Error& error) {
    if (!ready || closing || error_reported) return;
    error_reported = true;
    if (callbacks.error) callbacks.error(error);
  }

  static void on_context_state(pa_context* c, void* data) {
    auto* self = static_cast<Impl*>(data);
    const pa_context_state_t state = pa_context_get_state(c);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
      self->report(
          Error(fmt::format("The audio server connection ended: {}", pa_strerror(pa_context_errno(c))), ErrorKind::Io));
    }
  }

  static void on_stream_state(pa_stream* s, void* data) {
    auto* self = static_cast<Impl*>(data);
    const pa_stream_state_t state = pa_stream_get_state(s);
    if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED) return;
    // A dead server fails the stream too; the context says which it was.
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(self->ctx))) {
      on_context_state(self->ctx, data);
      return;
    }
    self->report(Error("The audio device is no longer available", ErrorKind::NotFound));
  }

  // Timing counts towards settling only once it accounts for captured data:
  // before that the server's figures describe an idle stream.
  static void on_latency_update(pa_stream* s, void* data) {
    auto* self = static_cast<Impl*>(data);
    const pa_timing_info* info = pa_stream_get_timing_info(s);
    if (self->started && self->latency && info != nullptr && info->write_index_corrupt == 0 && info->write_index > 0) {
      self->latency->timing_updated();
    }
  }

  static void on_read(pa_stream* s, std::size_t, void* data) {
    auto* self = static_cast<Impl*>(data);
    const std::size_t fragment_bytes = static_cast<std::size_t>(self->fragment_frames) * self->frame_bytes;
    while (!self->closing && pa_stream_readable_size(s) > 0) {
      const void* bytes = nullptr;
      std::size_t n = 0;
      if (pa_stream_peek(s, &bytes, &n) < 0 || n == 0) break;
      if (bytes == nullptr) {  // a hole: nothing was captured there
        pa_stream_drop(s);
        continue;
      }
      if (self->pending.empty()) {
        std::optional<std::chrono::nanoseconds> reading;
        pa_usec_t usec = 0;
        int negative = 0;
        if (pa_stream_get_latency(s, &usec, &negative) == 0) {
          reading = negative != 0 ? std::chrono::nanoseconds::zero() : std::chrono::microseconds(usec);
        }
        auto& t = self->pending_times;
        t.callback_ns = monotonic_ns();
        t.latency_ns = self->latency->apply(reading).count();
        t.capture_ns = t.callback_ns - t.latency_ns;
      }
      const auto* first = static_cast<const std::byte*>(bytes);
      self->pending.insert(self->pending.end(), first, first + n);
      pa_stream_drop(s);
      if (self->pending.size() >= fragment_bytes) {
        // Whole frames only; a partial frame waits for the rest.
        const std::size_t whole = self->pending.size() - self->pending.size() % self->frame_bytes;
        CaptureTimes times = self->pending_times;
        times.callback_ns = monotonic_ns();
        if (self->callbacks.data) self->callbacks.data({self->pending.data(), whole}, times);
        self->pending.erase(self->pending.begin(), self->pending.begin() + static_cast<std::ptrdiff_t>(whole));
        if (!self->pending.empty()) {
          // The rest was captured right after the fragment just handed on.
          const auto frames = static_cast<std::int64_t>(whole / self->frame_bytes);
          self->pending_times.capture_ns += frames * 1'000'000'000 / self->spec.rate;
        }
      }
    }
  }

  static void on_cork(pa_stream*, int success, void* data) {
    static_cast<Impl*>(data)->cork_result = success != 0 ? 1 : 0;
  }
};

RecordStream::RecordStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RecordStream::~RecordStream() = default;

namespace {

enum class Wait { Done, Late, Cancelled };

// Polls `done` under the loop's lock until it answers true, the deadline
// passes or the caller cancels.
template <typename Done>
Wait wait_for(pa_threaded_mainloop* loop, const RecordOptions& options, Done done) {
  for (;;) {
    {
      LoopLock lock(loop);
      if (done()) return Wait::Done;
    }
    if (options.cancelled && options.cancelled()) return Wait::Cancelled;
    if (std::chrono::steady_clock::now() >= options.deadline) return Wait::Late;
    std::this_thread::sleep_for(kPollInterval);
  }
}

Error wait_error(Wait w, std::string_view what) {
  if (w == Wait::Cancelled) return Error(fmt::format("{}: cancelled", what), ErrorKind::Cancelled);
  return Error(fmt::format("{}: {}", what, pa_strerror(PA_ERR_TIMEOUT)), ErrorKind::TimedOut);
}

}  // namespace

Result<std::unique_ptr<RecordStream>> RecordStream::open(RecordOptions options, RecordCallbacks callbacks) {
  auto impl = std::make_unique<Impl>();
  impl->spec = options.spec;
  impl->callbacks = std::move(callbacks);
  if (options.spec.rate == 0 || options.spec.channels == 0 || options.spec.channels > PA_CHANNELS_MAX) {
    return fail("unusable record stream format", ErrorKind::InvalidInput);
  }
  impl->frame_bytes = bytes_per_sample(options.spec.format) * options.spec.channels;
  impl->fragment_frames = options.fragment_frames != 0 ? options.fragment_frames : options.spec.rate / 50;
  if (impl->fragment_frames == 0) impl->fragment_frames = 1;
  impl->latency.emplace(
      std::chrono::nanoseconds(static_cast<std::int64_t>(impl->fragment_frames) * 1'000'000'000 / options.spec.rate));

  impl->loop = pa_threaded_mainloop_new();
  if (impl->loop == nullptr) return fail("creating the audio main loop failed");
  impl->ctx = pa_context_new(pa_threaded_mainloop_get_api(impl->loop), options.client_name.c_str());
  if (impl->ctx == nullptr) return fail("creating the audio context failed");
  pa_context_set_state_callback(impl->ctx, &Impl::on_context_state, impl.get());
  const char* server = (options.server && !options.server->empty()) ? options.server->c_str() : nullptr;
  if (pa_context_connect(impl->ctx, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return failf("connecting to the audio server: {}", pa_strerror(pa_context_errno(impl->ctx)));
  }
  if (pa_threaded_mainloop_start(impl->loop) < 0) return fail("starting the audio main loop failed");

  pa_context* ctx = impl->ctx;
  bool connected = false;
  Wait w = wait_for(impl->loop, options, [&] {
    const pa_context_state_t state = pa_context_get_state(ctx);
    connected = state == PA_CONTEXT_READY;
    return connected || !PA_CONTEXT_IS_GOOD(state);
  });
  if (w != Wait::Done) return std::unexpected(wait_error(w, "connecting to the audio server"));
  if (!connected) {
    LoopLock lock(impl->loop);
    return failf("connecting to the audio server: {}", pa_strerror(pa_context_errno(ctx)));
  }

  {
    LoopLock lock(impl->loop);
    pa_sample_spec ss{pa_format(options.spec.format), options.spec.rate, options.spec.channels};
    impl->stream = pa_stream_new(ctx, options.stream_name.c_str(), &ss, nullptr);
    if (impl->stream == nullptr) {
      return failf("creating the record stream: {}", pa_strerror(pa_context_errno(ctx)));
    }
    pa_stream_set_state_callback(impl->stream, &Impl::on_stream_state, impl.get());
    pa_stream_set_read_callback(impl->stream, &Impl::on_read, impl.get());
    pa_stream_set_latency_update_callback(impl->stream, &Impl::on_latency_update, impl.get());
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(impl->fragment_frames * impl->frame_bytes);
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                       PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_START_CORKED);
    if (pa_stream_connect_record(impl->stream, options.source.c_str(), &attr, flags) < 0) {
      return failf("connecting the record stream: {}", pa_strerror(pa_context_errno(ctx)));
    }
  }
  pa_stream* stream = impl->stream;
  bool stream_ready = false;
  w = wait_for(impl->loop, options, [&] {
    const pa_stream_state_t state = pa_stream_get_state(stream);
    stream_ready = state == PA_STREAM_READY;
    return stream_ready || !PA_STREAM_IS_GOOD(state);
  });
  if (w != Wait::Done) return std::unexpected(wait_error(w, "connecting the record stream"));
  LoopLock lock(impl->loop);
  if (!stream_ready) {
    const int err = pa_context_errno(ctx);
    return std::unexpected(Error(fmt::format("connecting the record stream: {}", pa_strerror(err)),
                                 err == PA_ERR_NOENTITY ? ErrorKind::NotFound : ErrorKind::Io));
  }
  if (const pa_buffer_attr* attr = pa_stream_get_buffer_attr(stream); attr != nullptr && attr->fragsize > 0) {
    impl->fragment_frames = std::max<std::uint32_t>(1, attr->fragsize / static_cast<std::uint32_t>(impl->frame_bytes));
  }
  impl->ready = true;
  return std::unique_ptr<RecordStream>(new RecordStream(std::move(impl)));
}

Status RecordStream::start(std::chrono::steady_clock::time_point deadline) {
  Impl* impl = impl_.get();
  {
    LoopLock lock(impl->loop);
    impl->cork_result = -1;
    pa_operation* op = pa_stream_cork(impl->stream, 0, &Impl::on_cork, impl);
    if (op == nullptr) return failf("starting the record stream: {}", pa_strerror(pa_context_errno(impl->ctx)));
    pa_operation_unref(op);
  }
  RecordOptions bounds;
  bounds.deadline = deadline;
  bool started = false;
  const Wait w = wait_for(impl->loop, bounds, [&] {
    started = impl->cork_result == 1;
    return impl->cork_result >= 0 || !PA_STREAM_IS_GOOD(pa_stream_get_state(impl->stream));
  });
  if (w != Wait::Done) return std::unexpected(wait_error(w, "starting the record stream"));
  LoopLock lock(impl->loop);
  if (!started) return failf("starting the record stream: {}", pa_strerror(pa_context_errno(impl->ctx)));
  impl->started = true;
  return {};
}

const RecordSpec& RecordStream::spec() const { return impl_->spec; }
std::uint32_t RecordStream::fragment_frames() const { return impl_->fragment_frames; }
std::uint32_t RecordStream::source_index() const {
  LoopLock lock(impl_->loop);
  return pa_stream_get_device_index(impl_->stream);
}

std::vector<Device> microphones(const Snapshot& snapshot) {
  std::vector<Device> out;
  for (const auto& source : snapshot.sources) {
    if (!source.monitor) out.push_back(source);
  }
  return out;
}

std::optional<Device> system_audio_source(const Snapshot& snapshot) {
  if (!snapshot.default_sink) return std::nullopt;
  for (const auto& sink : snapshot.sinks) {
    if (sink.name != *snapshot.default_sink || sink.monitor_source.empty()) continue;
    for (const auto& source : snapshot.sources) {
      if (source.name == sink.monitor_source) return source;
    }
  }
  return std::nullopt;
}

}  // namespace rix::pulse
