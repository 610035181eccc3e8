#include "store/app_data_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app_info.h"

namespace rix::rora::store {
namespace {

bool is_blank(std::string_view text) { return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos; }

std::filesystem::path home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return home;
  // No HOME: the account's own home folder.
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr && found->pw_dir != nullptr)
    return found->pw_dir;
  return {};
}

}  // namespace

std::filesystem::path app_data_dir() {
  if (const char* over = std::getenv("RIX_RORA_APP_DATA_DIR"); over != nullptr && !is_blank(over)) return over;
  // Relative values of XDG_DATA_HOME are invalid and ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/')
    return std::filesystem::path(xdg) / kBundleId;
  return home_folder() / ".local" / "share" / kBundleId;
}

}  // namespace rix::rora::store
