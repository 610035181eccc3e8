// Choosing microphones and their configurations: the rules over a table of
// devices, and the PulseAudio server's own devices.

#include "rix/recording/feeds/microphone/devices.h"

#include <gtest/gtest.h>

#include "rix/log/capture.h"
#include "rix/test_support/result.h"
#include "rix/test_support/services.h"

namespace rix::recording::feeds::microphone {
namespace {

using audio::AudioTransportKind;

// A device library over a table; unreadable parts are errors.
struct TableDevice {
  std::uint32_t id;
  Result<std::string> name;
  Result<StreamConfig> default_config;
  Result<std::vector<SupportedConfigRange>> ranges;
};

class TableLibrary final : public AudioDeviceLibrary {
 public:
  std::vector<TableDevice> table;
  std::optional<std::uint32_t> default_id;
  bool list_readable = true;

  Result<AudioDevice> default_input_device() override {
    if (!default_id) return fail("no default");
    return AudioDevice{*default_id, true};
  }
  Result<std::vector<std::uint32_t>> input_scope_devices() override {
    if (!list_readable) return fail("list unreadable");
    std::vector<std::uint32_t> ids;
    for (const auto& d : table) ids.push_back(d.id);
    return ids;
  }
  bool supports_input(std::uint32_t id) override { return find(id) != nullptr; }
  Result<std::vector<AudioDevice>> devices() override {
    if (!list_readable) return fail("list unreadable");
    std::vector<AudioDevice> out;
    for (const auto& d : table) out.push_back({d.id, false});
    return out;
  }
  Result<std::string> name(std::uint32_t id) override { return find(id)->name; }
  Result<StreamConfig> default_input_config(std::uint32_t id) override { return find(id)->default_config; }
  Result<std::vector<SupportedConfigRange>> supported_input_configs(std::uint32_t id) override {
    return find(id)->ranges;
  }

 private:
  const TableDevice* find(std::uint32_t id) const {
    for (const auto& d : table) {
      if (d.id == id) return &d;
    }
    return nullptr;
  }
};

constexpr BufferSizeRange kBuf{true, 64, 4096};

SupportedConfigRange range(std::uint16_t ch, std::uint32_t lo, std::uint32_t hi, SampleFormat f = SampleFormat::F32) {
  return {ch, lo, hi, kBuf, f};
}
StreamConfig config(std::uint32_t rate, std::uint16_t ch, SampleFormat f = SampleFormat::F32) {
  return {kBuf, rate, ch, f};
}

TEST(MicrophoneConfig, ChoiceByRulesAndWishes) {
  struct Case {
    const char* what;
    Result<StreamConfig> default_config;
    std::vector<SupportedConfigRange> ranges;
    std::optional<MicrophoneDeviceSettings> settings;
    std::optional<StreamConfig> expected;
  };
  const Result<StreamConfig> unreadable = fail("unreadable");
  const std::vector<Case> cases = {
      {"default configuration's rate", config(44100, 2), {range(2, 8000, 96000)}, std::nullopt, config(44100, 2)},
      {"unreadable default: 48000 when covered", unreadable, {range(1, 8000, 96000)}, std::nullopt, config(48000, 1)},
      {"16-24 kHz only: the range's standard rate, its maximum",
       unreadable,
       {range(1, 16000, 24000)},
       std::nullopt,
       config(24000, 1)},
      {"more bytes per sample first",
       config(48000, 1),
       {range(1, 8000, 48000, SampleFormat::I16), range(1, 8000, 48000, SampleFormat::F32)},
       std::nullopt,
       config(48000, 1, SampleFormat::F32)},
      {"unusable formats never chosen",
       config(48000, 1),
       {range(1, 8000, 48000, SampleFormat::U16), range(1, 8000, 48000, SampleFormat::I8)},
       std::nullopt,
       std::nullopt},
      {"wished 96000 past the ranges: as without settings",
       config(44100, 2),
       {range(2, 8000, 48000)},
       MicrophoneDeviceSettings{96000, std::nullopt},
       config(44100, 2)},
      {"wished 44100 and 2 channels on mono ranges: rate wins",
       config(48000, 1),
       {range(1, 8000, 48000)},
       MicrophoneDeviceSettings{44100, 2},
       config(44100, 1)},
      {"wished 2 channels on mono ranges: as without settings",
       config(32000, 1),
       {range(1, 8000, 48000)},
       MicrophoneDeviceSettings{std::nullopt, 2},
       config(32000, 1)},
      {"wished channels alone: standard rate of the match",
       config(16000, 1),
       {range(1, 8000, 96000), range(2, 8000, 44100, SampleFormat::I16)},
       MicrophoneDeviceSettings{std::nullopt, 2},
       config(44100, 2, SampleFormat::I16)},
      {"empty wishes: the first candidate at its standard rate",
       config(16000, 1),
       {range(1, 8000, 96000)},
       MicrophoneDeviceSettings{},
       config(48000, 1)},
  };
  for (const auto& c : cases) {
    TableLibrary lib;
    lib.table.push_back({7, std::string("Mic"), c.default_config, c.ranges});
    const auto got = usable_input_config(lib, {7, false}, c.settings);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
    if (got) {
      EXPECT_EQ(got->config, *c.expected) << c.what;
      EXPECT_EQ(got->name, "Mic");
    }
  }
}

TEST(MicrophoneConfig, UnreadableRangesOrNameGiveNothing) {
  rix::log::ScopedCapture logs;
  TableLibrary lib;
  lib.table.push_back({1, std::string("A"), config(48000, 1), fail("ranges unreadable")});
  lib.table.push_back({2, fail("no name"), config(48000, 1), std::vector{range(1, 8000, 48000)}});
  EXPECT_FALSE(usable_input_config(lib, {1, false}, std::nullopt));
  EXPECT_FALSE(usable_input_config(lib, {2, false}, std::nullopt));
  EXPECT_TRUE(logs->find("Error getting supported input configs for device \"A\": ranges unreadable"));
}

TEST(MicrophoneDevices, SameNameTwiceAndTheDefaultFirst) {
  rix::log::ScopedCapture logs;
  TableLibrary lib;
  lib.table.push_back({1, std::string("USB Mic"), config(48000, 1), std::vector{range(1, 8000, 48000)}});
  lib.table.push_back({2, std::string("Built-in"), config(44100, 2), std::vector{range(2, 8000, 48000)}});
  lib.table.push_back({3, std::string("USB Mic"), config(32000, 1), std::vector{range(1, 8000, 48000)}});
  lib.table.push_back({4, std::string(""), config(32000, 1), std::vector{range(1, 8000, 48000)}});
  lib.default_id = 3;

  EXPECT_EQ(list_names(lib), (std::vector<std::string>{"USB Mic", "Built-in"}));
  const auto all = list_with_settings(lib, std::nullopt);
  ASSERT_EQ(all.count("USB Mic"), 1u);
  EXPECT_EQ(all.at("USB Mic").first, (AudioDevice{3, true}));  // the default one, met first
  EXPECT_EQ(all.at("USB Mic").second.sample_rate, 32000u);
  EXPECT_EQ(all.at("Built-in").first, (AudioDevice{2, false}));

  const auto found = device_with_settings(lib, "USB Mic", std::nullopt);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, (AudioDevice{3, true}));
  lib.default_id = 2;
  EXPECT_EQ(device_with_settings(lib, "USB Mic", std::nullopt)->first, (AudioDevice{1, false}));
  EXPECT_FALSE(device_with_settings(lib, "Missing", std::nullopt));
  ASSERT_TRUE(default_device(lib));
  EXPECT_EQ(default_device(lib)->name, "Built-in");

  lib.list_readable = false;
  EXPECT_EQ(list_names(lib), (std::vector<std::string>{"Built-in"}));
  EXPECT_EQ(list_with_settings(lib, std::nullopt).size(), 1u);
  EXPECT_EQ(logs->count("Could not access audio input devices: list unreadable"), 2u);
  lib.default_id.reset();
  EXPECT_FALSE(default_device(lib));
}

TEST(MicrophoneBuffer, SizedForTheLink) {
  struct Case {
    StreamConfig config;
    AudioTransportKind transport;
    BufferChoice expected;
  };
  const std::vector<Case> cases = {
      {config(48000, 1), AudioTransportKind::Other, {true, 1680, 48000, 1}},
      {config(48000, 1), AudioTransportKind::Bluetooth, {true, 3840, 48000, 1}},
      {{{true, 16, 512}, 48000, 2, SampleFormat::F32}, AudioTransportKind::Unclassified, {true, 512, 48000, 2}},
      {{{true, 4000, 8000}, 48000, 2, SampleFormat::F32}, AudioTransportKind::Other, {true, 4000, 48000, 2}},
      {{{false, 0, 0}, 48000, 2, SampleFormat::F32}, AudioTransportKind::Other, {false, 0, 48000, 2}},
      {{{true, 64, 0}, 48000, 2, SampleFormat::F32}, AudioTransportKind::Other, {false, 0, 48000, 2}},
      {{{true, 64, 4096}, 0, 2, SampleFormat::F32}, AudioTransportKind::Other, {false, 0, 0, 2}},
      {{{true, 900, 100}, 48000, 2, SampleFormat::F32}, AudioTransportKind::Other, {false, 0, 48000, 2}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(input_stream_config(c.config, std::string("Mic"), c.transport), c.expected)
        << c.config.buffer_size.min << "-" << c.config.buffer_size.max << " at " << c.config.sample_rate;
  }
  rix::log::ScopedCapture logs;
  (void)input_stream_config(config(48000, 1), std::nullopt, AudioTransportKind::AirPlay);
  EXPECT_TRUE(logs->find("Detected wireless microphone 'unknown', using extended buffer settings"));
}

TEST(MicrophoneDevices, ThePulseServersSourcesAreTheMicrophones) {
  RIX_REQUIRE_PULSE();
  auto lib = pulse_device_library();
  const auto names = list_names(*lib);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "virtual_mic");  // the default source
  for (const auto& n : names) EXPECT_EQ(n.find(".monitor"), std::string::npos) << n;
  const auto found = device_with_settings(*lib, "virtual_mic", std::nullopt);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->first.is_default);
  EXPECT_EQ(found->second.sample_rate, 44100u);
  EXPECT_EQ(found->second.channels, 2u);
  EXPECT_EQ(found->second.sample_format, SampleFormat::I16);
  EXPECT_EQ(found->second.buffer_size, (BufferSizeRange{true, 44, 22050}));
  ASSERT_OK_AND_ASSIGN(const auto source, pulse_source_name(std::nullopt, found->first.id));
  EXPECT_EQ(source, "virtual_mic");
  EXPECT_FALSE(device_with_settings(*lib, "no such microphone", std::nullopt));

  auto gone = pulse_device_library("unix:/nonexistent/rix/pulse.sock");
  EXPECT_TRUE(list_names(*gone).empty());
  EXPECT_FALSE(default_device(*gone));
}

}  // namespace
}  // namespace rix::recording::feeds::microphone
