#include "rix/utils/export_resources.h"

#include <gtest/gtest.h>

using namespace rix::utils::export_resources;

namespace {

constexpr std::uint64_t GiB = 1ull << 30;
const std::string kClosing =
    "The export may fail or your computer may become unresponsive if resources run out. Lumivo monitors resources "
    "during export and may stop if they become critically low.";
const std::string kMemory =
    "Your computer is already under memory pressure. Close other applications before exporting.";

}  // namespace

TEST(ExportResources, TheSystemDriveIsAlwaysWatchedLast) {
  const auto resources = ExportResources::create({{"/exports", "your export drive", 16 * GiB}});
  ASSERT_EQ(resources.volumes().size(), 2u);
  EXPECT_EQ(resources.volumes()[0].path, "/exports");
  EXPECT_EQ(resources.volumes()[1].path, kSystemDrivePath);
  EXPECT_EQ(resources.volumes()[1].label, "your system drive");
  EXPECT_EQ(resources.volumes()[1].required_bytes, 0u);
}

TEST(ExportResources, WarningSentences) {
  const auto resources = ExportResources::create({
      {"/exports", "your export drive", 16 * GiB},
      {"/recordings", "your recording drive", 2 * GiB},
  });
  using F = std::vector<std::optional<std::uint64_t>>;
  struct Case {
    const char* what;
    F free;
    MemoryPressure memory;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"system drive low", F{100 * GiB, 100 * GiB, 3 * GiB}, MemoryPressure::Normal,
       "Only 3.00 GiB is available on your system drive.\n\n" + kClosing},
      {"20 GiB free for a 16 GiB export is short", F{20 * GiB, 100 * GiB, 100 * GiB}, MemoryPressure::Normal,
       "Only 20.00 GiB is available on your export drive. This export may need approximately 16.00 GiB, including "
       "temporary files.\n\n" +
           kClosing},
      {"exactly need plus margin is enough", F{21 * GiB, 7 * GiB, 5 * GiB}, MemoryPressure::Normal, std::nullopt},
      {"tightest headroom wins", F{20 * GiB, 3 * GiB, 4 * GiB}, MemoryPressure::Unavailable,
       "Only 3.00 GiB is available on your recording drive. This export may need approximately 2.00 GiB, including "
       "temporary files.\n\n" +
           kClosing},
      {"earlier one on a tie", F{17 * GiB, 3 * GiB, 1 * GiB}, MemoryPressure::Normal,
       "Only 17.00 GiB is available on your export drive. This export may need approximately 16.00 GiB, including "
       "temporary files.\n\n" +
           kClosing},
      {"headroom below zero counts as zero", F{10 * GiB, 1 * GiB, 100 * GiB}, MemoryPressure::Normal,
       "Only 10.00 GiB is available on your export drive. This export may need approximately 16.00 GiB, including "
       "temporary files.\n\n" +
           kClosing},
      {"unknown sizes are not short", F{std::nullopt, std::nullopt, std::nullopt}, MemoryPressure::Normal,
       std::nullopt},
      {"shorter sample list decides", F{100 * GiB}, MemoryPressure::Normal, std::nullopt},
      {"no disk figures at all", F{}, MemoryPressure::Normal, std::nullopt},
      {"memory warning", F{}, MemoryPressure::Warning, kMemory + "\n\n" + kClosing},
      {"memory critical with a short disk", F{100 * GiB, 100 * GiB, GiB / 4}, MemoryPressure::Critical,
       "Only 0.25 GiB is available on your system drive.\n\n" + kMemory + "\n\n" + kClosing},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resources.warning(ResourceSample{c.free, c.memory}), c.expected) << c.what;
  }
}

TEST(ExportResources, HugeRequirementsSaturateInsteadOfWrapping) {
  const auto resources = ExportResources::create({{"/x", "your export drive", UINT64_MAX - 1}});
  const auto text = resources.warning(ResourceSample{{UINT64_MAX - 2, 100 * GiB}, MemoryPressure::Normal});
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with("Only 17179869184.00 GiB is available on your export drive.")) << *text;
}

TEST(ExportResources, StopSentences) {
  EXPECT_EQ(disk_stop_reason("your export drive", GiB / 4),
            "Export stopped to protect your computer: your export drive has only 0.25 GiB free. Free up disk space "
            "and try again. Your original recording has been kept.");
  EXPECT_EQ(memory_stop_reason(),
            "Export stopped to protect your computer: memory pressure stayed critically high. Close other "
            "applications or choose a lower export resolution and try again. Your original recording has been "
            "kept.");
}

TEST(MemoryPressureLevel, DerivedFromStallsAndAvailableMemory) {
  const auto psi = [](const char* some, const char* full) {
    return std::string("some avg10=") + some + " avg60=0.00 avg300=0.00 total=12\nfull avg10=" + full +
           " avg60=0.00 avg300=0.00 total=3\n";
  };
  const auto meminfo = [](const char* total, const char* available) {
    return std::string("MemTotal:       ") + total + " kB\nMemFree:         1000 kB\nMemAvailable:   " + available +
           " kB\nBuffers:  10 kB\n";
  };
  using O = std::optional<std::string>;
  struct Case {
    const char* what;
    O psi;
    O meminfo;
    MemoryPressure expected;
  };
  const Case cases[] = {
      {"idle machine", psi("0.00", "0.00"), meminfo("1000000", "900000"), MemoryPressure::Normal},
      {"some tasks stall", psi("10.00", "2.00"), meminfo("1000000", "900000"), MemoryPressure::Warning},
      {"every task stalls", psi("40.00", "10.00"), meminfo("1000000", "900000"), MemoryPressure::Critical},
      {"little memory left", psi("0.00", "0.00"), meminfo("1000000", "100000"), MemoryPressure::Warning},
      {"almost none left", psi("0.00", "0.00"), meminfo("1000000", "50000"), MemoryPressure::Critical},
      {"worse reading wins", psi("12.50", "0.00"), meminfo("1000000", "40000"), MemoryPressure::Critical},
      {"no stall information", std::nullopt, meminfo("1000000", "900000"), MemoryPressure::Normal},
      {"no meminfo", psi("0.00", "0.00"), std::nullopt, MemoryPressure::Normal},
      {"nothing readable", std::nullopt, std::nullopt, MemoryPressure::Unavailable},
      {"garbage", O("some avg10=x\n"), O("MemTotal: lots\n"), MemoryPressure::Unavailable},
      {"no MemAvailable line", std::nullopt, O("MemTotal: 1000 kB\n"), MemoryPressure::Unavailable},
      {"zero total", std::nullopt, meminfo("0", "0"), MemoryPressure::Unavailable},
  };
  for (const Case& c : cases) {
    const auto to_view = [](const O& o) { return o ? std::optional<std::string_view>(*o) : std::nullopt; };
    EXPECT_EQ(classify_memory_pressure(to_view(c.psi), to_view(c.meminfo)), c.expected) << c.what;
  }
}

TEST(MemoryPressureLevel, ThisMachineGivesAReading) {
  // /proc/meminfo exists on every Linux system this runs on.
  EXPECT_NE(read_memory_pressure(), MemoryPressure::Unavailable);
}
