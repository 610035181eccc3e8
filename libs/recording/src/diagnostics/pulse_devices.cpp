// Audio devices read from a PulseAudio server through its introspection API,
// on a private main loop driven by this thread until every query answered.

#include <pulse/pulseaudio.h>

#include <memory>

#include "rix/recording/diagnostics/audio_devices.h"

namespace rix::recording::diagnostics {
namespace {

// The format a client gets without conversion. 24-bit samples reach the
// client widened to 32 bits; A-law and µ-law decoded to 16 bits.
std::optional<std::string> format_name(pa_sample_format_t format) {
  switch (format) {
    case PA_SAMPLE_U8: return "U8";
    case PA_SAMPLE_ALAW:
    case PA_SAMPLE_ULAW:
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE: return "I16";
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE:
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE: return "I32";
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE: return "F32";
    default: return std::nullopt;
  }
}

struct Native {
  std::string name;  // the server's internal name, which the defaults refer to
  AudioDevice device;
};

struct Query {
  std::vector<Native> sources;
  std::vector<Native> sinks;
  std::optional<std::string> default_source;
  std::optional<std::string> default_sink;
};

// A device's name, default configuration and (one, fixed) configuration
// range: the server converts other specs, but this is the one it runs at.
Native describe(const char* name, const char* description, const pa_sample_spec& spec, bool input) {
  Native n;
  n.name = name != nullptr ? name : "";
  n.device.name = (description != nullptr && description[0] != '\0') ? std::string(description) : n.name;
  const auto format = format_name(spec.format);
  Result<AudioDeviceConfig> config = fail("unsupported sample format");
  Result<std::vector<AudioConfigRange>> ranges = fail("unsupported sample format");
  if (format) {
    config = AudioDeviceConfig{spec.rate, spec.channels, *format};
    ranges = std::vector<AudioConfigRange>{{spec.rate, spec.rate, spec.channels, *format, std::nullopt}};
  }
  if (input) {
    n.device.offers_input = true;
    n.device.default_input = std::move(config);
    n.device.input_configs = std::move(ranges);
  } else {
    n.device.offers_output = true;
    n.device.default_output = std::move(config);
    n.device.output_configs = std::move(ranges);
  }
  return n;
}

void on_server_info(pa_context*, const pa_server_info* info, void* data) {
  auto* q = static_cast<Query*>(data);
  if (info == nullptr) return;
  if (info->default_source_name != nullptr) q->default_source = info->default_source_name;
  if (info->default_sink_name != nullptr) q->default_sink = info->default_sink_name;
}

void on_source(pa_context*, const pa_source_info* info, int eol, void* data) {
  // Monitors of outputs are how system audio is captured, not microphones.
  if (eol != 0 || info == nullptr || info->monitor_of_sink != PA_INVALID_INDEX) return;
  static_cast<Query*>(data)->sources.push_back(describe(info->name, info->description, info->sample_spec, true));
}

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* data) {
  if (eol != 0 || info == nullptr) return;
  static_cast<Query*>(data)->sinks.push_back(describe(info->name, info->description, info->sample_spec, false));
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

Status run_query(const std::optional<std::string>& server, Query& q) {
  std::unique_ptr<pa_mainloop, MainloopDeleter> loop(pa_mainloop_new());
  if (!loop) return fail("creating the audio main loop failed");
  std::unique_ptr<pa_context, ContextDeleter> ctx(pa_context_new(pa_mainloop_get_api(loop.get()), "lumivo-diagnostics"));
  if (!ctx) return fail("creating the audio context failed");
  const char* target = (server && !server->empty()) ? server->c_str() : nullptr;
  if (pa_context_connect(ctx.get(), target, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return failf("connecting to the audio server: {}", pa_strerror(pa_context_errno(ctx.get())));
  }
  while (true) {
    const pa_context_state_t state = pa_context_get_state(ctx.get());
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state) || pa_mainloop_iterate(loop.get(), 1, nullptr) < 0) {
      return failf("connecting to the audio server: {}", pa_strerror(pa_context_errno(ctx.get())));
    }
  }
  pa_operation* ops[] = {
      pa_context_get_server_info(ctx.get(), on_server_info, &q),
      pa_context_get_source_info_list(ctx.get(), on_source, &q),
      pa_context_get_sink_info_list(ctx.get(), on_sink, &q),
  };
  Status status;
  for (pa_operation* op : ops) {
    if (op == nullptr) {
      status = failf("querying the audio server: {}", pa_strerror(pa_context_errno(ctx.get())));
      continue;
    }
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
      if (pa_mainloop_iterate(loop.get(), 1, nullptr) < 0) {
        pa_operation_cancel(op);
        status = fail("the audio server connection ended during the query");
        break;
      }
    }
    pa_operation_unref(op);
  }
  return status;
}

// The display name of the device whose internal name is `native`.
std::optional<std::string> name_of(const std::vector<Native>& devices, const std::optional<std::string>& native) {
  if (!native) return std::nullopt;
  for (const auto& d : devices) {
    if (d.name == *native && d.device.name) return *d.device.name;
  }
  return std::nullopt;
}

}  // namespace

AudioSystem query_audio_system(const std::optional<std::string>& server) {
  Query q;
  AudioSystem audio;
  if (auto status = run_query(server, q); !status) {
    audio.devices = std::unexpected(status.error());
    return audio;
  }
  audio.default_input_name = name_of(q.sources, q.default_source);
  audio.default_output_name = name_of(q.sinks, q.default_sink);
  std::vector<AudioDevice> devices;
  for (auto* list : {&q.sources, &q.sinks}) {
    for (auto& n : *list) devices.push_back(std::move(n.device));
  }
  audio.devices = std::move(devices);
  return audio;
}

}  // namespace rix::recording::diagnostics
