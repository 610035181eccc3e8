// Descriptions of the displays, cameras, microphones and audio outputs.

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "rix/recording/diagnostics/probes.h"
#include "rix/recording/sources/screen_capture.h"
#include "rix/base/utf8.h"

namespace rix::recording::diagnostics {
namespace {

constexpr std::size_t kMaxCameraFormats = 10;

bool contains_any(std::string_view haystack, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return haystack.find(w) != std::string_view::npos; });
}

// The C library's Unicode case tables (the built-in C.UTF-8 locale).
locale_t unicode_locale() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

std::string lowercase_unicode(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  const locale_t loc = unicode_locale();
  for (std::size_t pos = 0; pos < name.size();) {
    std::uint32_t cp = 0;
    const std::size_t n = rix::utf8::decode(name, pos, cp);
    if (n == 0) {  // ill-formed bytes stay as they are
      out.push_back(name[pos++]);
      continue;
    }
    pos += n;
    if (cp == 0x130) {  // the one unconditional lower-casing into two characters
      out += "i\u0307";
      continue;
    }
    std::uint32_t lower = cp;
    if (cp < 0x80) {
      if (cp >= 'A' && cp <= 'Z') lower = cp - 'A' + 'a';
    } else if (loc != static_cast<locale_t>(nullptr)) {
      lower = static_cast<std::uint32_t>(towlower_l(static_cast<wint_t>(cp), loc));
    }
    rix::utf8::append(out, lower);
  }
  return out;
}

std::vector<DisplayDiagnostics> display_diagnostics(const std::vector<tarko_targets::DisplayImpl>& displays) {
  using sources::screen_capture::validated_refresh_rate;
  std::vector<DisplayDiagnostics> out;
  for (std::size_t i = 0; i < displays.size(); ++i) {
    const auto& display = displays[i];
    DisplayDiagnostics d;
    d.id = display.id().to_string();
    d.name = display.name() ? rix::utf8::lossy(*display.name()) : fmt::format("Display {}", d.id);
    const auto& bounds = display.logical_bounds();
    if (const auto& mode = display.current_mode()) {
      d.refresh_rate = validated_refresh_rate(mode->refresh_rate);
      d.width = mode->pixel_width;
      d.height = mode->pixel_height;
      d.scale_factor = bounds.width > 0 ? static_cast<double>(mode->pixel_width) / bounds.width : 1.0;
    } else {
      d.refresh_rate = validated_refresh_rate(0);
      d.width = 0;
      d.height = 0;
      d.scale_factor = 1.0;
    }
    d.position = std::array<double, 2>{bounds.x, bounds.y};
    d.is_primary = i == 0;
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<DisplayDiagnostics> collect_displays() { return display_diagnostics(tarko_targets::DisplayImpl::list()); }

float round_frame_rate(float rate) { return std::round(rate * 100.0f) / 100.0f; }

CameraDiagnostics camera_diagnostics(const camera::CameraInfo& camera,
                                     const Result<std::vector<camera::CameraFormat>>& formats) {
  CameraDiagnostics d;
  d.device_id = rix::utf8::lossy(camera.unique_id);
  d.display_name = rix::utf8::lossy(camera.display_name);
  if (camera.model_id) d.model_id = rix::utf8::lossy(camera.model_id->to_string());
  if (formats) {
    const std::size_t n = std::min(formats->size(), kMaxCameraFormats);
    for (std::size_t i = 0; i < n; ++i) {
      const auto& f = (*formats)[i];
      d.formats.push_back(
          CameraFormatDiagnostics{f.width, f.height, round_frame_rate(f.frame_rate),
                                  f.pixel_format ? std::optional(rix::utf8::lossy(*f.pixel_format)) : std::nullopt});
    }
  }
  return d;
}

std::vector<CameraDiagnostics> collect_cameras() {
  std::vector<CameraDiagnostics> out;
  for (const auto& camera : camera::list_cameras()) out.push_back(camera_diagnostics(camera, camera.formats()));
  return out;
}

DeviceClass classify_device_name(std::string_view name) {
  const std::string lower = lowercase_unicode(name);
  return DeviceClass{
      contains_any(lower, {"bluetooth", "airpods", "beats", "bose", "sony wh", "sony wf", "jabra", "jbl"}),
      contains_any(lower, {"usb", "blue yeti", "snowball", "rode", "focusrite", "scarlett", "audio-technica", "shure",
                           "elgato wave"}),
      contains_any(lower, {"macbook", "built-in", "builtin", "internal", "realtek", "conexant"}),
  };
}

std::optional<MicrophoneDiagnostics> microphone_entry(const AudioDevice& device,
                                                      const std::optional<std::string>& default_input_name) {
  if (!device.name || !device.default_input) return std::nullopt;
  MicrophoneDiagnostics m;
  m.name = rix::utf8::lossy(*device.name);
  m.sample_rate = device.default_input->sample_rate;
  m.channels = device.default_input->channels;
  m.sample_format = device.default_input->sample_format;
  m.is_default = default_input_name.has_value() && *default_input_name == *device.name;
  const DeviceClass cls = classify_device_name(*device.name);
  m.is_bluetooth = cls.is_bluetooth;
  m.is_usb = cls.is_usb;
  m.is_builtin = cls.is_builtin;
  if (device.input_configs && !device.input_configs->empty()) m.supported_configs = *device.input_configs;
  return m;
}

std::optional<AudioOutputDiagnostics> audio_output_entry(const AudioDevice& device,
                                                         const std::optional<std::string>& default_output_name) {
  if (!device.name || !device.default_output) return std::nullopt;
  AudioOutputDiagnostics o;
  o.name = rix::utf8::lossy(*device.name);
  o.is_default = default_output_name.has_value() && *default_output_name == *device.name;
  o.sample_rate = device.default_output->sample_rate;
  o.channels = device.default_output->channels;
  o.sample_format = device.default_output->sample_format;
  if (device.output_configs) o.supported_configs = *device.output_configs;  // unreadable: an empty list
  return o;
}

std::vector<MicrophoneDiagnostics> microphones_from(const AudioSystem& audio) {
  std::vector<MicrophoneDiagnostics> out;
  if (!audio.devices) return out;
  for (const auto& device : *audio.devices) {
    if (!device.offers_input) continue;
    if (auto m = microphone_entry(device, audio.default_input_name)) out.push_back(std::move(*m));
  }
  return out;
}

std::vector<AudioOutputDiagnostics> audio_outputs_from(const AudioSystem& audio) {
  std::vector<AudioOutputDiagnostics> out;
  if (!audio.devices) return out;
  for (const auto& device : *audio.devices) {
    if (!device.offers_output) continue;
    if (auto o = audio_output_entry(device, audio.default_output_name)) out.push_back(std::move(*o));
  }
  return out;
}

std::vector<MicrophoneDiagnostics> collect_microphones() { return microphones_from(query_audio_system()); }

std::vector<AudioOutputDiagnostics> collect_audio_outputs() { return audio_outputs_from(query_audio_system()); }

}  // namespace rix::recording::diagnostics
