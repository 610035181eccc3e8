#include "rix/pulse/introspect.h"
#include "rix/test_support/services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include "rix/test_support/result.h"

namespace rix::pulse {
namespace {

const Device* find(const std::vector<Device>& devices, const std::string& name) {
  const auto it = std::find_if(devices.begin(), devices.end(), [&](const Device& d) { return d.name == name; });
  return it != devices.end() ? &*it : nullptr;
}

// The server of the test services: null sinks "rec_out" (the default) and
// "mic_feed", and "virtual_mic" remapped from the latter's monitor.
TEST(PulseIntrospect, SnapshotOfTheRunningServer) {
  RIX_REQUIRE_PULSE();
  const auto s = introspect({.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2)});
  ASSERT_OK(s);
  EXPECT_EQ(s->default_sink, "rec_out");
  EXPECT_EQ(s->default_source, "virtual_mic");

  ASSERT_EQ(s->sinks.size(), 2u);
  EXPECT_EQ(s->sinks[0].name, "rec_out");
  EXPECT_EQ(s->sinks[1].name, "mic_feed");
  const Device& out = s->sinks[0];
  EXPECT_EQ(out.display_name(), "rec_out");
  EXPECT_EQ(out.rate, 44100u);
  EXPECT_EQ(out.channels, 2u);
  EXPECT_EQ(out.format, SampleFormat::S16LE);
  EXPECT_NE(out.driver.find("null-sink"), std::string::npos);
  EXPECT_FALSE(out.monitor);

  const Device* mic = find(s->sources, "virtual_mic");
  ASSERT_NE(mic, nullptr);
  EXPECT_FALSE(mic->monitor);
  EXPECT_NE(mic->driver.find("remap"), std::string::npos);
  const Device* monitor = find(s->sources, "rec_out.monitor");
  ASSERT_NE(monitor, nullptr);
  EXPECT_TRUE(monitor->monitor);
}

TEST(PulseIntrospect, PassedDeadlineGivesNoSnapshot) {
  RIX_REQUIRE_PULSE();
  const auto s = introspect({.deadline = std::chrono::steady_clock::now()});
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().display(), "connecting to the audio server: Timeout");
}

TEST(PulseIntrospect, MissingServerIsAnError) {
  const auto s = introspect({.server = "unix:/nonexistent/rix/pulse.sock",
                             .deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2)});
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().display().starts_with("connecting to the audio server: ")) << s.error().display();
}

}  // namespace
}  // namespace rix::pulse
