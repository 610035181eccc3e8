// The introspection exchange on a private main loop driven by this thread,
// each wait bounded by the caller's deadline.

#include "rix/pulse/introspect.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace rix::pulse {
namespace {

SampleFormat sample_format(pa_sample_format_t format) {
  switch (format) {
    case PA_SAMPLE_U8: return SampleFormat::U8;
    case PA_SAMPLE_ALAW: return SampleFormat::ALaw;
    case PA_SAMPLE_ULAW: return SampleFormat::ULaw;
    case PA_SAMPLE_S16LE: return SampleFormat::S16LE;
    case PA_SAMPLE_S16BE: return SampleFormat::S16BE;
    case PA_SAMPLE_FLOAT32LE: return SampleFormat::Float32LE;
    case PA_SAMPLE_FLOAT32BE: return SampleFormat::Float32BE;
    case PA_SAMPLE_S32LE: return SampleFormat::S32LE;
    case PA_SAMPLE_S32BE: return SampleFormat::S32BE;
    case PA_SAMPLE_S24LE: return SampleFormat::S24LE;
    case PA_SAMPLE_S24BE: return SampleFormat::S24BE;
    case PA_SAMPLE_S24_32LE: return SampleFormat::S24_32LE;
    case PA_SAMPLE_S24_32BE: return SampleFormat::S24_32BE;
    default: return SampleFormat::Invalid;
  }
}

std::string text(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

std::string prop(const pa_proplist* p, const char* key) {
  return text(p != nullptr ? pa_proplist_gets(p, key) : nullptr);
}

template <typename Info>
Device describe(const Info* info) {
  Device d;
  d.name = text(info->name);
  d.description = text(info->description);
  d.rate = info->sample_spec.rate;
  d.channels = info->sample_spec.channels;
  d.format = sample_format(info->sample_spec.format);
  d.latency_usec = info->latency;
  d.configured_latency_usec = info->configured_latency;
  if (info->card != PA_INVALID_INDEX) d.card = info->card;
  if (info->active_port != nullptr) d.active_port = text(info->active_port->name);
  d.bus = prop(info->proplist, PA_PROP_DEVICE_BUS);
  d.api = prop(info->proplist, PA_PROP_DEVICE_API);
  d.driver = text(info->driver);
  d.index = info->index;
  return d;
}

void on_server(pa_context*, const pa_server_info* info, void* data) {
  auto* s = static_cast<Snapshot*>(data);
  if (info == nullptr) return;
  if (info->default_sink_name != nullptr) s->default_sink = info->default_sink_name;
  if (info->default_source_name != nullptr) s->default_source = info->default_source_name;
}

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* data) {
  if (eol != 0 || info == nullptr) return;
  Device d = describe(info);
  d.monitor_source = text(info->monitor_source_name);
  static_cast<Snapshot*>(data)->sinks.push_back(std::move(d));
}

void on_source(pa_context*, const pa_source_info* info, int eol, void* data) {
  if (eol != 0 || info == nullptr) return;
  Device d = describe(info);
  d.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
  static_cast<Snapshot*>(data)->sources.push_back(std::move(d));
}

void on_card(pa_context*, const pa_card_info* info, int eol, void* data) {
  if (eol != 0 || info == nullptr) return;
  Card card{info->index, {}};
  for (std::uint32_t i = 0; i < info->n_ports; ++i) {
    const pa_card_port_info* port = info->ports[i];
    if (port != nullptr && port->name != nullptr) card.ports.push_back({port->name, port->latency_offset});
  }
  static_cast<Snapshot*>(data)->cards.push_back(std::move(card));
}

struct MainloopDeleter {
  void operator()(pa_mainloop* m) const { pa_mainloop_free(m); }
};
struct ContextDeleter {
  void operator()(pa_context* c) const {
    pa_context_disconnect(c);
    pa_context_unref(c);
  }
};

enum class Turn { Done, Late, Failed, Cancelled };

constexpr std::int64_t kCancelCheckUsec = 20'000;

// One turn of the loop, waiting at most until the deadline (and, when the
// caller can cancel, at most 20 ms).
Turn turn(pa_mainloop* loop, const Request& request) {
  if (request.cancelled && request.cancelled()) return Turn::Cancelled;
  const auto left =
      std::chrono::duration_cast<std::chrono::microseconds>(request.deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return Turn::Late;
  std::int64_t wait = std::min<std::int64_t>(left.count(), INT_MAX);
  if (request.cancelled) wait = std::min(wait, kCancelCheckUsec);
  if (pa_mainloop_prepare(loop, static_cast<int>(wait)) < 0) return Turn::Failed;
  if (pa_mainloop_poll(loop) < 0) return Turn::Failed;
  return pa_mainloop_dispatch(loop) >= 0 ? Turn::Done : Turn::Failed;
}

}  // namespace

Result<Snapshot> introspect(const Request& request) {
  std::unique_ptr<pa_mainloop, MainloopDeleter> loop(pa_mainloop_new());
  if (!loop) return fail("creating the audio main loop failed");
  std::unique_ptr<pa_context, ContextDeleter> ctx(
      pa_context_new(pa_mainloop_get_api(loop.get()), request.client_name.c_str()));
  if (!ctx) return fail("creating the audio context failed");
  const char* target = (request.server && !request.server->empty()) ? request.server->c_str() : nullptr;
  if (pa_context_connect(ctx.get(), target, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return failf("connecting to the audio server: {}", pa_strerror(pa_context_errno(ctx.get())));
  }
  for (;;) {
    const pa_context_state_t state = pa_context_get_state(ctx.get());
    if (state == PA_CONTEXT_READY) break;
    const Turn t = PA_CONTEXT_IS_GOOD(state) ? turn(loop.get(), request) : Turn::Failed;
    if (t == Turn::Cancelled) return fail("connecting to the audio server: cancelled", ErrorKind::Cancelled);
    if (t == Turn::Late) return failf("connecting to the audio server: {}", pa_strerror(PA_ERR_TIMEOUT));
    if (t == Turn::Failed) {
      return failf("connecting to the audio server: {}", pa_strerror(pa_context_errno(ctx.get())));
    }
  }
  Snapshot s;
  pa_operation* ops[] = {
      pa_context_get_server_info(ctx.get(), on_server, &s),
      pa_context_get_sink_info_list(ctx.get(), on_sink, &s),
      pa_context_get_source_info_list(ctx.get(), on_source, &s),
      pa_context_get_card_info_list(ctx.get(), on_card, &s),
  };
  Status status;
  for (pa_operation* op : ops) {
    if (op == nullptr) {
      if (status) status = failf("querying the audio server: {}", pa_strerror(pa_context_errno(ctx.get())));
      continue;
    }
    while (status && pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
      const Turn t = turn(loop.get(), request);
      if (t == Turn::Cancelled) status = fail("querying the audio server: cancelled", ErrorKind::Cancelled);
      if (t == Turn::Late) status = fail("the audio server did not answer in time");
      if (t == Turn::Failed) status = fail("the audio server connection ended during the query");
    }
    if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
    pa_operation_unref(op);
  }
  if (!status) return std::unexpected(status.error());
  return s;
}

}  // namespace rix::pulse
