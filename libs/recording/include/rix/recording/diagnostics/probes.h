#pragma once
// Probes of the machine for the system diagnostics report: operating system,
// graphics and encoders, processor and memory, the recordings volume, and one
// description per display, camera, microphone and audio output. None of them
// fails: what cannot be read is left out, takes a stated default, or leaves
// the device out of its list.
//
// On this platform the operating-system version comes from /etc/os-release
// and uname, the graphics adapter from the Vulkan loader, processor and memory
// from /proc, volumes from /proc/self/mountinfo and statvfs, displays from
// RandR, cameras from V4L2 and audio devices from PulseAudio.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rix/base/error.h"
#include "rix/camera/camera.h"
#include "rix/recording/diagnostics/audio_devices.h"
#include "rix/tarko_targets/display.h"

namespace rix::recording::diagnostics {

// The operating system's version. The JSON keys keep their established names.
struct MacOSVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  std::string display_name;  // "<OS name> <major>.<minor>.<patch> (<processor family>)", see processor_family
  std::string build_number;  // the kernel release
  bool is_apple_silicon = false;
};

struct SystemDiagnostics {
  std::optional<MacOSVersion> macos_version;
  std::vector<std::string> available_encoders;
  bool vazuzo_zevture_supported = true;
  // A hardware Vulkan adapter is available; a software one (lavapipe's
  // llvmpipe) does not count.
  bool metal_supported = false;
  std::optional<std::string> gpu_name;  // the adapter gpu_facts chooses, software ones included
};

struct HardwareInfo {
  std::string cpu_brand;
  std::uint32_t cpu_cores = 0;
  std::uint64_t total_memory_mb = 0;
  std::uint64_t available_memory_mb = 0;
  std::string architecture;
};

struct StorageInfo {
  std::string recordings_path;  // home folder redacted
  std::uint64_t available_space_mb = 0;
  std::uint64_t total_space_mb = 0;
};

struct DisplayDiagnostics {
  std::string id;
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t refresh_rate = 60;
  double scale_factor = 1.0;
  bool is_primary = false;
  std::optional<std::array<double, 2>> position;
};

struct CameraFormatDiagnostics {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float frame_rate = 0;  // rounded to two decimals in single precision
  std::optional<std::string> pixel_format;
};

struct CameraDiagnostics {
  std::string device_id;
  std::string display_name;
  std::optional<std::string> model_id;
  std::vector<CameraFormatDiagnostics> formats;
};

struct MicrophoneDiagnostics {
  std::string name;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::string sample_format;
  std::optional<bool> is_default;
  std::optional<bool> is_bluetooth;
  std::optional<bool> is_usb;
  std::optional<bool> is_builtin;
  std::optional<std::vector<AudioConfigRange>> supported_configs;
};

struct AudioOutputDiagnostics {
  std::string name;
  bool is_default = false;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::string sample_format;
  std::vector<AudioConfigRange> supported_configs;
};

SystemDiagnostics collect_diagnostics();
HardwareInfo collect_hardware_info();
std::optional<StorageInfo> collect_storage_info(const std::filesystem::path& path);
std::vector<MicrophoneDiagnostics> collect_microphones();
std::vector<AudioOutputDiagnostics> collect_audio_outputs();
// One description per display of the display list, the first one primary.
std::vector<DisplayDiagnostics> collect_displays();
// One description per camera of the camera list.
std::vector<CameraDiagnostics> collect_cameras();

// The established module name of the operating-system probe.
namespace macos_impl {
using diagnostics::collect_diagnostics;
}

// ---- The steps of the probes, for callers that hold their own inputs ----

// A version text split at ".", pieces that are not unsigned 32-bit decimals
// skipped: "14.5" -> 14.5.0, "15" -> 15.0.0; none without any number.
std::optional<std::array<std::uint32_t, 3>> parse_product_version(std::string_view text);

// The value of `key` in os-release text (quotes removed), or none.
std::optional<std::string> os_release_value(std::string_view os_release, std::string_view key);

// The probe's result from the operating system's name, version text, build
// text and processor family; none when the version has no number or the build
// is unknown.
std::optional<MacOSVersion> os_version(std::string_view os_name, std::string_view version_text,
                                       const std::optional<std::string>& build, std::string_view processor_family);

// The processor's maker from the vendor id of the first processor in
// /proc/cpuinfo text: "Intel", "AMD", "Hygon", "Centaur", "Zhaoxin", or the
// vendor id as written for any other. Without a vendor id (ARM kernels list
// none) the family of the build: "ARM" for aarch64, else "Unknown".
std::string processor_family(std::string_view cpuinfo);

// What the graphics driver says an adapter is.
enum class GpuAdapterKind { Discrete, Integrated, Virtual, Other, Software };

struct GpuAdapter {
  std::string name;
  GpuAdapterKind kind = GpuAdapterKind::Other;
};

struct GpuFacts {
  bool hardware = false;  // the chosen adapter is graphics hardware
  std::optional<std::string> name;
};

// The adapter the report describes: the first listed of the most capable
// kind, in the order discrete, integrated, virtual, other, software.
GpuFacts gpu_facts(const std::vector<GpuAdapter>& adapters);

// The encoders, out of "h264_videotoolbox", "libx264", "hevc_videotoolbox"
// and "libx265" in that order, for which `has_encoder` is true.
std::vector<std::string> available_encoders(bool (*has_encoder)(const char* name));

struct ProcessorList {
  std::string brand;  // "Unknown" without processors
  std::uint32_t logical_processors = 0;
};
ProcessorList parse_cpuinfo(std::string_view cpuinfo);

struct MemoryFigures {
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;
};
MemoryFigures parse_meminfo(std::string_view meminfo);

// Mount points of /proc/self/mountinfo text, in listing order, with the
// kernel's octal escapes decoded.
std::vector<std::string> parse_mount_points(std::string_view mountinfo);

// Positions in `mount_points` of the volumes holding `path` (mount point a
// prefix by whole components), longest mount point first, ties in listing
// order.
std::vector<std::size_t> volumes_for_path(const std::vector<std::string>& mount_points, std::string_view path);

std::vector<DisplayDiagnostics> display_diagnostics(const std::vector<tarko_targets::DisplayImpl>& displays);
CameraDiagnostics camera_diagnostics(const camera::CameraInfo& camera,
                                     const Result<std::vector<camera::CameraFormat>>& formats);
// A frame rate rounded to two decimals, each step in single precision.
float round_frame_rate(float rate);

struct DeviceClass {
  bool is_bluetooth = false;
  bool is_usb = false;
  bool is_builtin = false;
};
// Classification by words sought in the device name lower-cased by its
// Unicode case mappings (so a Kelvin sign reads as "k"); the first word found
// of each table decides.
DeviceClass classify_device_name(std::string_view name);
// The name lower-cased by Unicode's case mappings (U+0130 becomes "i" and a
// combining dot above, as full lower-casing has it).
std::string lowercase_unicode(std::string_view name);

// One device's entry of the report, or none when it is left out: a device
// whose name or default configuration cannot be read.
std::optional<MicrophoneDiagnostics> microphone_entry(const AudioDevice& device,
                                                      const std::optional<std::string>& default_input_name);
std::optional<AudioOutputDiagnostics> audio_output_entry(const AudioDevice& device,
                                                         const std::optional<std::string>& default_output_name);

std::vector<MicrophoneDiagnostics> microphones_from(const AudioSystem& audio);
std::vector<AudioOutputDiagnostics> audio_outputs_from(const AudioSystem& audio);

}  // namespace rix::recording::diagnostics
