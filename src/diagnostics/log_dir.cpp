#include "diagnostics/log_dir.h"

#include "rix/base/utf8.h"

#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include "app_info.h"
#include "rix/base/env.h"
#include "rix/utils/diagnostic_writer.h"

namespace rix::rora::diagnostics {
namespace {

bool is_blank(std::string_view s) { return s.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos; }

std::optional<std::string> home_dir() {
  if (auto home = rix::env::get("HOME"); home && !home->empty()) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0')
    return std::string(found->pw_dir);
  return std::nullopt;
}

}  // namespace

std::filesystem::path log_dir() {
  if (auto v = rix::env::get("RIX_RORA_LOG_DIR"); v && rix::utf8::is_valid(*v) && !is_blank(*v)) return *v;
  if (auto state = rix::env::get("XDG_STATE_HOME"); state && !state->empty() && state->front() == '/')
    return std::filesystem::path(*state) / kBundleId / "logs";
  const std::filesystem::path home = home_dir().value_or(".");
  return home / ".local/state" / kBundleId / "logs";
}

std::filesystem::path journal_current_path(const std::filesystem::path& folder, std::string_view log_file_name) {
  return folder / (std::string(log_file_name) + std::string(rix::utils::diagnostic_writer::kCurrentSuffix));
}

std::filesystem::path journal_previous_path(const std::filesystem::path& folder, std::string_view log_file_name) {
  return folder / (std::string(log_file_name) + std::string(rix::utils::diagnostic_writer::kPreviousSuffix));
}

}  // namespace rix::rora::diagnostics
