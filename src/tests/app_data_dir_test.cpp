#include "store/app_data_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "app_info.h"

namespace {

// Sets or clears environment variables for one case and restores them after.
class EnvGuard {
 public:
  EnvGuard(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  ~EnvGuard() {
    if (saved_) setenv(name_, saved_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

}  // namespace

TEST(AppDataDirTest, OverrideXdgAndHomeInThatOrder) {
  const std::string id(rix::rora::kBundleId);
  struct Case {
    std::optional<std::string> override_dir, xdg, home;
    std::string expected;
  };
  const Case cases[] = {
      {"/data/app", "/xdg", "/home/u", "/data/app"},
      {"  /data/app ", "/xdg", "/home/u", "  /data/app "},  // kept as given
      {"   ", "/xdg", "/home/u", "/xdg/" + id},              // blank is ignored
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
