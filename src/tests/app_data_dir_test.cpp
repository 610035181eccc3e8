#include "store/app_data_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "app_info.h"
#include "diagnostics_test_support.h"

using rix::rora::testing::EnvGuard;

TEST(AppDataDirTest, OverrideXdgAndHomeInThatOrder) {
  const std::string id(rix::rora::kBundleId);
  struct Case {
    std::optional<std::string> override_dir, xdg, home;
    std::string expected;
  };
  const Case cases[] = {
      {"/data/app", "/xdg", "/home/u", "/data/app"},
      {"  /data/app ", "/xdg", "/home/u", "  /data/app "},  // kept as given
      {"   ", "/xdg", "/home/u", "/xdg/" + id},             // blank is ignored
      {"", "/xdg", "/home/u", "/xdg/" + id},
      {std::nullopt, "/xdg", "/home/u", "/xdg/" + id},
      {std::nullopt, "relative/xdg", "/home/u", "/home/u/.local/share/" + id},
      {std::nullopt, "", "/home/u", "/home/u/.local/share/" + id},
      {std::nullopt, std::nullopt, "/home/u", "/home/u/.local/share/" + id},
  };
  for (const auto& c : cases) {
    EnvGuard a("RIX_RORA_APP_DATA_DIR", c.override_dir);
    EnvGuard b("XDG_DATA_HOME", c.xdg);
    EnvGuard h("HOME", c.home);
    EXPECT_EQ(rix::rora::store::app_data_dir().string(), c.expected);
  }
}
