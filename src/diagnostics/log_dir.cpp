#include "diagnostics/log_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include "app_info.h"
#include "rix/base/env.h"
#include "rix/utils/diagnostic_writer.h"

namespace rix::rora::diagnostics {
namespace {

bool is_blank(std::string_view s) {
  return s.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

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

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not text.
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::filesystem::path log_dir() {
  if (auto v = rix::env::get("RIX_RORA_LOG_DIR"); v && is_valid_utf8(*v) && !is_blank(*v)) return *v;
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
