// The steps of the system and device probes, each fed the inputs the system
// would give.

#include "rix/recording/diagnostics/probes.h"

#include <gtest/gtest.h>

#include "rix/log/capture.h"

namespace {

using namespace rix::recording::diagnostics;
using Version = std::optional<std::array<std::uint32_t, 3>>;

TEST(ParseProductVersion, SplitsAtDotsAndSkipsPiecesThatAreNotNumbers) {
  const std::pair<const char*, Version> cases[] = {
      {"14.5\n", std::array<std::uint32_t, 3>{14, 5, 0}},
      {"15", std::array<std::uint32_t, 3>{15, 0, 0}},
      {" 13.6.7.1 ", std::array<std::uint32_t, 3>{13, 6, 7}},
      {"15.1.beta2", std::array<std::uint32_t, 3>{15, 1, 0}},
      {"beta.12", std::array<std::uint32_t, 3>{12, 0, 0}},
      {"4294967296.3", std::array<std::uint32_t, 3>{3, 0, 0}},
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"rolling", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_product_version(text), expected) << text;
}

TEST(OsVersion, FormatsTheDisplayNameWithTheProcessorFamily) {
  const auto v = os_version("Debian GNU/Linux", "12", std::string("6.1.0-18-amd64\n"), "AMD");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 12u);
  EXPECT_EQ(v->minor, 0u);
  EXPECT_EQ(v->build_number, "6.1.0-18-amd64");
  EXPECT_FALSE(v->is_apple_silicon);
  EXPECT_EQ(v->display_name, "Debian GNU/Linux 12.0.0 (AMD)");
  EXPECT_FALSE(os_version("Debian GNU/Linux", "", std::string("6.1"), "Intel"));
  EXPECT_FALSE(os_version("Debian GNU/Linux", "12", std::nullopt, "Intel"));
}

// The family comes from the processor's own vendor id, not from what the
// program was built for.
TEST(ProcessorFamily, ReadsTheVendorOfTheFirstProcessor) {
  const std::pair<const char*, const char*> cases[] = {
      {"processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R)\n", "Intel"},
      {"processor\t: 0\nvendor_id\t: AuthenticAMD\n\nprocessor\t: 1\nvendor_id\t: GenuineIntel\n", "AMD"},
      {"processor : 0\nvendor_id : HygonGenuine\n", "Hygon"},
      {"processor : 0\nvendor_id : CentaurHauls\n", "Centaur"},
      {"processor : 0\nvendor_id :   Shanghai  \n", "Zhaoxin"},
      {"processor : 0\nvendor_id : SomeNewVendor\n", "SomeNewVendor"},
      {"processor : 0\nvendor_id : \xff\n", "\xef\xbf\xbd"},
  };
  for (const auto& [cpuinfo, family] : cases) EXPECT_EQ(processor_family(cpuinfo), family) << cpuinfo;
    // Without a vendor id (an ARM kernel lists implementers instead) the
    // family of the build is all that is known.
#if defined(__aarch64__)
  EXPECT_EQ(processor_family("processor : 0\nCPU implementer : 0x41\n"), "ARM");
#else
  EXPECT_EQ(processor_family("processor : 0\nCPU implementer : 0x41\n"), "Unknown");
#endif
  EXPECT_EQ(processor_family("processor : 0\nvendor_id : \n"), processor_family(""));
}

// The graphics facts follow the adapters themselves: a software adapter is
// named, but it is no graphics hardware.
TEST(GpuFacts, PrefersHardwareAndDoesNotCountASoftwareAdapter) {
  using K = GpuAdapterKind;
  struct Case {
    const char* what;
    std::vector<GpuAdapter> adapters;
    bool hardware;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"none", {}, false, std::nullopt},
      {"software only", {{"llvmpipe (LLVM 15.0.6, 256 bits)", K::Software}}, false, "llvmpipe (LLVM 15.0.6, 256 bits)"},
      {"hardware after software",
       {{"llvmpipe", K::Software}, {"AMD Radeon 780M", K::Integrated}},
       true,
       "AMD Radeon 780M"},
      {"discrete over integrated",
       {{"Intel UHD 770", K::Integrated}, {"NVIDIA RTX 4070", K::Discrete}},
       true,
       "NVIDIA RTX 4070"},
      {"virtual GPU", {{"Virtio-GPU Venus", K::Virtual}, {"llvmpipe", K::Software}}, true, "Virtio-GPU Venus"},
      {"first of equals", {{"GPU A", K::Discrete}, {"GPU B", K::Discrete}}, true, "GPU A"},
  };
  for (const auto& c : cases) {
    const GpuFacts facts = gpu_facts(c.adapters);
    EXPECT_EQ(facts.hardware, c.hardware) << c.what;
    EXPECT_EQ(facts.name, c.name) << c.what;
  }
}

TEST(OsReleaseValue, ReadsQuotedAndBareValues) {
  const std::string text =
      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME='Debian GNU/Linux'\n"
      "VERSION_ID=\"12\"\nID=debian\nVERSION=\"12 (\\\"bookworm\\\")\"\n";
  EXPECT_EQ(os_release_value(text, "NAME"), "Debian GNU/Linux");
  EXPECT_EQ(os_release_value(text, "VERSION_ID"), "12");
  EXPECT_EQ(os_release_value(text, "ID"), "debian");
  EXPECT_EQ(os_release_value(text, "VERSION"), "12 (\"bookworm\")");
  EXPECT_EQ(os_release_value(text, "VERSION_CODENAME"), std::nullopt);
}

TEST(AvailableEncoders, ListsOnlyWhatTheLibrariesHaveInFixedOrder) {
  EXPECT_EQ(available_encoders([](const char* n) { return std::string_view(n).starts_with("lib"); }),
            (std::vector<std::string>{"libx264", "libx265"}));
  EXPECT_EQ(available_encoders([](const char*) { return true; }),
            (std::vector<std::string>{"h264_videotoolbox", "libx264", "hevc_videotoolbox", "libx265"}));
  EXPECT_TRUE(available_encoders([](const char*) { return false; }).empty());
}

TEST(ParseCpuinfo, FirstBrandAndLogicalProcessorCount) {
  const auto two = parse_cpuinfo(
      "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\n\n"
      "processor\t: 1\nmodel name\t: Other\n\n");
  EXPECT_EQ(two.brand, "Intel(R) Xeon(R) CPU @ 2.20GHz");
  EXPECT_EQ(two.logical_processors, 2u);
  const auto none = parse_cpuinfo("");
  EXPECT_EQ(none.brand, "Unknown");
  EXPECT_EQ(none.logical_processors, 0u);
}

TEST(ParseMeminfo, TotalAndAvailableInBytes) {
  const auto m = parse_meminfo("MemTotal:       16318464 kB\nMemFree:  100 kB\nMemAvailable:    8159232 kB\n");
  EXPECT_EQ(m.total_bytes, 16318464ull * 1024);
  EXPECT_EQ(m.available_bytes >> 20, 7968u);
}

TEST(Volumes, LongestMountPointByWholeComponentsWins) {
  const auto points = parse_mount_points(
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "30 22 8:17 / /mnt/data rw shared:2 - ext4 /dev/sdb1 rw\n"
      "31 22 8:33 / /mnt/data\\040disk rw shared:3 - ext4 /dev/sdc1 rw\n"
      "32 30 8:49 / /mnt/data/deep rw shared:4 - ext4 /dev/sdd1 rw\n"
      "33 22 8:50 / /mnt/data rw shared:5 - ext4 /dev/sde1 rw\n");
  ASSERT_EQ(points, (std::vector<std::string>{"/", "/mnt/data", "/mnt/data disk", "/mnt/data/deep", "/mnt/data"}));
  const std::pair<const char*, std::vector<std::size_t>> cases[] = {
      {"/mnt/data/Recordings", {1, 4, 0}},
      {"/mnt/data", {1, 4, 0}},
      {"/mnt/database/x", {0}},
      {"/mnt/data disk/x", {2, 0}},
      {"/mnt/data/deep/r", {3, 1, 4, 0}},
      {"/home/ann", {0}},
      {"relative/path", {}},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(volumes_for_path(points, path), expected) << path;
}

TEST(DisplayDiagnostics, ModesRatesScaleAndPrimary) {
  using rix::tarko_targets::DisplayId;
  using rix::tarko_targets::DisplayImpl;
  const std::vector<DisplayImpl> displays = {
      DisplayImpl(DisplayId{69}, std::string("DP-1"), rix::tarko_targets::DisplayMode{3840, 2160, 59.94},
                  rix::tarko_targets::LogicalBounds{0, 0, 1920, 1080}),
      DisplayImpl(DisplayId{70}, std::nullopt, std::nullopt, rix::tarko_targets::LogicalBounds{-1280, 100, 1280, 1024}),
      DisplayImpl(DisplayId{71}, std::string("screen"), rix::tarko_targets::DisplayMode{1920, 1080, 0},
                  rix::tarko_targets::LogicalBounds{3840, 0, 0, 0}),
  };
  rix::log::ScopedCapture cap;
  const auto d = display_diagnostics(displays);
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0].id, "69");
  EXPECT_EQ(d[0].name, "DP-1");
  EXPECT_EQ(d[0].width, 3840u);
  EXPECT_EQ(d[0].refresh_rate, 60u);
  EXPECT_EQ(d[0].scale_factor, 2.0);
  EXPECT_TRUE(d[0].is_primary);
  // No readable mode: 0 x 0 at the fallback rate, scale 1.
  EXPECT_EQ(d[1].name, "Display 70");
  EXPECT_EQ(d[1].width, 0u);
  EXPECT_EQ(d[1].height, 0u);
  EXPECT_EQ(d[1].refresh_rate, 60u);
  EXPECT_EQ(d[1].scale_factor, 1.0);
  EXPECT_FALSE(d[1].is_primary);
  EXPECT_EQ(d[1].position, (std::array<double, 2>{-1280, 100}));
  // A mode at 0 Hz and bounds without width.
  EXPECT_EQ(d[2].refresh_rate, 60u);
  EXPECT_EQ(d[2].scale_factor, 1.0);
  EXPECT_EQ(cap->count("Display reported invalid refresh rate; falling back to default"), 2u);
  EXPECT_TRUE(display_diagnostics({}).empty());
}

TEST(CameraDiagnostics, FirstTenFormatsWithRoundedRates) {
  const rix::camera::CameraInfo cam{"/dev/video0", "HD Webcam", rix::camera::ModelID{"046d", "0825"}};
  std::vector<rix::camera::CameraFormat> formats;
  for (std::uint32_t i = 0; i < 25; ++i) {
    formats.push_back({640 + i, 480, 29.97f, i % 2 == 0 ? std::optional<std::string>("YUYV") : std::nullopt});
  }
  const auto d = camera_diagnostics(cam, formats);
  EXPECT_EQ(d.device_id, "/dev/video0");
  EXPECT_EQ(d.display_name, "HD Webcam");
  EXPECT_EQ(d.model_id, "046d:0825");
  ASSERT_EQ(d.formats.size(), 10u);
  EXPECT_EQ(d.formats[9].width, 649u);
  EXPECT_EQ(d.formats[0].pixel_format, "YUYV");
  EXPECT_EQ(d.formats[1].pixel_format, std::nullopt);
  EXPECT_EQ(d.formats[0].frame_rate, 29.97f);

  const auto unreadable =
      camera_diagnostics(rix::camera::CameraInfo{"/dev/video1", "Cam", std::nullopt}, rix::fail("device busy"));
  EXPECT_TRUE(unreadable.formats.empty());
  EXPECT_EQ(unreadable.model_id, std::nullopt);
}

TEST(RoundFrameRate, TwoDecimalsInSinglePrecision) {
  EXPECT_EQ(round_frame_rate(29.97002997f), 29.97f);
  EXPECT_EQ(round_frame_rate(59.999f), 60.0f);
  EXPECT_EQ(round_frame_rate(7.5f), 7.5f);
  EXPECT_EQ(round_frame_rate(0.005f), 0.01f);
  EXPECT_EQ(static_cast<double>(round_frame_rate(29.97f)), static_cast<double>(29.97f));
}

TEST(ClassifyDeviceName, WordsSoughtInTheLowercasedName) {
  struct Case {
    const char* name;
    bool bt, usb, builtin;
  };
  const Case cases[] = {
      {"AirPods Pro", true, false, false},          {"BLUE YETI", false, true, false},
      {"Built-in Microphone", false, false, true},  {"JBL USB Headset", true, true, false},
      {"Realtek Internal Mic", false, false, true}, {"Sony WH-1000XM4", true, false, false},
      {"virtual_mic", false, false, false},         {"Yeti Nano", false, false, false},
      {"Scarlett 2i2 USB", false, true, false},     {"MacBook Pro Microphone", false, false, true},
      {"USB Internal Bridge", false, true, true},   {"MACBOO\u212A Air", false, false, true},
      {"\u0130NTERNAL", false, false, false},
  };
  EXPECT_EQ(lowercase_unicode("\u00C0VEC \u00C9T\u00C9 \u212A"), "\u00E0vec \u00E9t\u00E9 k");
  EXPECT_EQ(lowercase_unicode("\u0130"), "i\u0307");
  EXPECT_EQ(lowercase_unicode("bad \xFF byte"), "bad \xFF byte");
  for (const auto& c : cases) {
    const auto cls = classify_device_name(c.name);
    EXPECT_EQ(cls.is_bluetooth, c.bt) << c.name;
    EXPECT_EQ(cls.is_usb, c.usb) << c.name;
    EXPECT_EQ(cls.is_builtin, c.builtin) << c.name;
  }
}

AudioDevice input(std::string name, rix::Result<std::vector<AudioConfigRange>> configs) {
  AudioDevice d;
  d.offers_input = true;
  d.name = std::move(name);
  d.default_input = AudioDeviceConfig{48000, 1, "F32"};
  d.input_configs = std::move(configs);
  return d;
}

AudioDevice output(std::string name, rix::Result<std::vector<AudioConfigRange>> configs) {
  AudioDevice d;
  d.offers_output = true;
  d.name = std::move(name);
  d.default_output = AudioDeviceConfig{44100, 2, "I16"};
  d.output_configs = std::move(configs);
  return d;
}

TEST(Microphones, DefaultByNameAndUnreadableParts) {
  const AudioConfigRange range{8000, 96000, 2, "I16", std::array<std::uint32_t, 2>{64, 4096}};
  AudioSystem audio;
  audio.default_input_name = "USB Mic";
  std::vector<AudioDevice> devices = {
      input("USB Mic", std::vector<AudioConfigRange>{range}),
      input("USB Mic", rix::fail("busy")),
      input("Other", std::vector<AudioConfigRange>{}),
      output("Speakers", std::vector<AudioConfigRange>{range}),
  };
  AudioDevice nameless = input("x", std::vector<AudioConfigRange>{range});
  nameless.name = rix::fail("no name");
  devices.push_back(nameless);
  AudioDevice no_default = input("y", std::vector<AudioConfigRange>{range});
  no_default.default_input = rix::fail("no config");
  devices.push_back(no_default);
  audio.devices = devices;

  const auto mics = microphones_from(audio);
  ASSERT_EQ(mics.size(), 3u);
  EXPECT_EQ(mics[0].is_default, true);
  EXPECT_EQ(mics[1].is_default, true);  // same name as the default
  EXPECT_EQ(mics[2].is_default, false);
  EXPECT_EQ(mics[0].is_usb, true);
  EXPECT_EQ(mics[0].is_bluetooth, false);
  ASSERT_TRUE(mics[0].supported_configs);
  EXPECT_EQ(mics[0].supported_configs->at(0).buffer_size, (std::array<std::uint32_t, 2>{64, 4096}));
  EXPECT_FALSE(mics[1].supported_configs);  // unreadable
  EXPECT_FALSE(mics[2].supported_configs);  // empty
  EXPECT_EQ(mics[0].sample_rate, 48000u);
  EXPECT_EQ(mics[0].sample_format, "F32");

  const auto outs = audio_outputs_from(audio);
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_FALSE(outs[0].is_default);  // no default output name
  EXPECT_EQ(outs[0].channels, 2u);

  audio.devices = rix::fail("enumeration failed");
  EXPECT_TRUE(microphones_from(audio).empty());
  EXPECT_TRUE(audio_outputs_from(audio).empty());
}

TEST(AudioOutputs, UnreadableConfigurationsGiveAnEmptyList) {
  AudioSystem audio;
  audio.default_output_name = "Speakers";
  audio.devices = std::vector<AudioDevice>{output("Speakers", rix::fail("busy"))};
  const auto outs = audio_outputs_from(audio);
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_TRUE(outs[0].is_default);
  EXPECT_TRUE(outs[0].supported_configs.empty());
}

}  // namespace
