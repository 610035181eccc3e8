// The probes against the machine and the services the test run provides
// (Xvfb and a PulseAudio daemon with the sinks "rec_out" and "mic_feed" and
// the source "virtual_mic"), and against services that are not there.

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "rix/test_support/services.h"
#include "rix/log/capture.h"
#include "rix/recording/diagnostics/probes.h"

namespace {

using namespace rix::recording::diagnostics;

TEST(LiveProbes, SystemReportsEncodersVersionAndLogsItsSummary) {
  rix::log::ScopedCapture cap;
  const auto d = collect_diagnostics();
  EXPECT_TRUE(d.vazuzo_zevture_supported);
  for (const auto& name : d.available_encoders) EXPECT_NE(name.find("lib"), std::string::npos) << name;
  EXPECT_NE(std::find(d.available_encoders.begin(), d.available_encoders.end(), "libx264"), d.available_encoders.end());
  EXPECT_TRUE(!d.metal_supported || d.gpu_name.has_value());
  ASSERT_TRUE(d.macos_version.has_value());  // /etc/os-release of the build machine has a VERSION_ID
  EXPECT_FALSE(d.macos_version->build_number.empty());
  // The processor family is this machine's.
  std::ifstream cpuinfo("/proc/cpuinfo");
  const std::string text((std::istreambuf_iterator<char>(cpuinfo)), std::istreambuf_iterator<char>());
  const std::string& name = d.macos_version->display_name;
  if (text.find("AuthenticAMD") != std::string::npos) {
    EXPECT_TRUE(name.ends_with(" (AMD)")) << name;
  } else if (text.find("GenuineIntel") != std::string::npos) {
    EXPECT_TRUE(name.ends_with(" (Intel)")) << name;
  }

  const auto events = cap->events();
  std::vector<std::string> messages;
  for (const auto& e : events) {
    if (e.target == "rix_recording::diagnostics::macos_impl") messages.push_back(e.message);
  }
  ASSERT_GE(messages.size(), 4u);
  EXPECT_EQ(messages.front(), "System Diagnostics:");
  EXPECT_TRUE(messages[1].starts_with("  macOS: " + d.macos_version->display_name + " (Build "));
  EXPECT_EQ(messages.back(), "  Encoders: [\"libx264\", \"libx265\"]");
}

TEST(LiveProbes, HardwareFromProc) {
  const auto h = collect_hardware_info();
  EXPECT_EQ(h.cpu_cores, static_cast<std::uint32_t>(::sysconf(_SC_NPROCESSORS_CONF)));
  EXPECT_NE(h.cpu_brand, "");
  EXPECT_GT(h.total_memory_mb, 0u);
  EXPECT_LE(h.available_memory_mb, h.total_memory_mb);
#if defined(__x86_64__)
  EXPECT_EQ(h.architecture, "x86_64");
#endif
}

TEST(LiveProbes, StorageOfTheVolumeHoldingAFolder) {
  ASSERT_EQ(setenv("HOME", "/tmp", 1), 0);
  const auto s = collect_storage_info("/tmp/recordings");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->recordings_path, "~/recordings");
  EXPECT_GT(s->total_space_mb, 0u);
  EXPECT_LE(s->available_space_mb, s->total_space_mb);
  EXPECT_FALSE(collect_storage_info("relative/recordings").has_value());
}

TEST(LiveProbes, PulseAudioDevicesAndDefaults) {
  RIX_REQUIRE_PULSE();
  const AudioSystem audio = query_audio_system();
  ASSERT_TRUE(audio.devices.has_value()) << audio.devices.error().display();
  EXPECT_EQ(audio.default_input_name, "virtual_mic");
  EXPECT_EQ(audio.default_output_name, "rec_out");

  const auto mics = microphones_from(audio);
  ASSERT_EQ(mics.size(), 1u);  // monitors of the outputs are not microphones
  EXPECT_EQ(mics[0].name, "virtual_mic");
  EXPECT_EQ(mics[0].is_default, true);
  EXPECT_EQ(mics[0].sample_rate, 44100u);
  EXPECT_EQ(mics[0].channels, 2u);
  EXPECT_EQ(mics[0].sample_format, "I16");
  ASSERT_TRUE(mics[0].supported_configs);
  EXPECT_EQ(mics[0].supported_configs->at(0).min_sample_rate, 44100u);
  EXPECT_FALSE(mics[0].supported_configs->at(0).buffer_size);  // the server states none

  const auto outs = audio_outputs_from(audio);
  ASSERT_EQ(outs.size(), 2u);
  EXPECT_EQ(outs[0].name, "rec_out");
  EXPECT_TRUE(outs[0].is_default);
  EXPECT_EQ(outs[1].name, "mic_feed");
  EXPECT_FALSE(outs[1].is_default);
  EXPECT_EQ(collect_microphones().size(), 1u);
  EXPECT_EQ(collect_audio_outputs().size(), 2u);
}

TEST(LiveProbes, UnreachableAudioServerGivesNoDevices) {
  const AudioSystem audio = query_audio_system(std::string("unix:/nonexistent/rix/pulse.sock"));
  EXPECT_FALSE(audio.devices.has_value());
  EXPECT_FALSE(audio.default_input_name);
  EXPECT_TRUE(microphones_from(audio).empty());
  EXPECT_TRUE(audio_outputs_from(audio).empty());
}

TEST(LiveProbes, VirtualDisplayAtZeroHertzIsDescribedAt60) {
  RIX_REQUIRE_X_DISPLAY();
  rix::log::ScopedCapture cap;
  const auto displays = collect_displays();
  ASSERT_FALSE(displays.empty());
  EXPECT_TRUE(displays[0].is_primary);
  const auto it = std::find_if(displays.begin(), displays.end(), [](const auto& d) { return d.name == "screen"; });
  ASSERT_NE(it, displays.end());
  EXPECT_EQ(it->width, 1920u);
  EXPECT_EQ(it->height, 1080u);
  EXPECT_EQ(it->refresh_rate, 60u);
  EXPECT_EQ(it->scale_factor, 1.0);
  EXPECT_EQ(it->position, (std::array<double, 2>{0, 0}));
  EXPECT_TRUE(cap->find("Display reported invalid refresh rate; falling back to default"));
}

TEST(LiveProbes, NoDisplayServerGivesNoDisplays) {
  EXPECT_TRUE(display_diagnostics(rix::tarko_targets::DisplayImpl::list(std::string("unix/:65000"))).empty());
}

TEST(LiveProbes, CamerasListAtMostTenFormatsEach) {
  for (const auto& camera : collect_cameras()) EXPECT_LE(camera.formats.size(), 10u) << camera.device_id;
}

}  // namespace
