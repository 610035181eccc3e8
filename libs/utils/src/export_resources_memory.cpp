// Memory pressure on Linux. There is no single system-wide level as some
// systems offer, so one is derived from two readings and the worse one wins:
// - /proc/pressure/memory (pressure stall information): Critical when every
//   runnable task stalled on memory for at least critical_full_avg10 % of the
//   last 10 s ("full avg10"), Warning when some task did for at least
//   warning_some_avg10 % ("some avg10"), Normal otherwise;
// - /proc/meminfo: Critical when MemAvailable is at most critical_available of
//   MemTotal, Warning when at most warning_available, Normal otherwise.
// A file that cannot be read or parsed gives no reading; with neither, the
// level is Unavailable.

#include <charconv>
#include <fstream>
#include <sstream>

#include "rix/base/env.h"
#include "rix/utils/export_resources.h"

namespace rix::utils::export_resources {

namespace {

std::optional<std::string> read_text(const char* path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

// The next line of text, consumed from the front.
std::string_view next_line(std::string_view& text) {
  const auto end = text.find('\n');
  const std::string_view line = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  return line;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// "avg10" of the line that starts with the given kind ("some" or "full").
std::optional<double> psi_avg10(std::string_view text, std::string_view kind) {
  while (!text.empty()) {
    std::string_view line = next_line(text);
    if (!line.starts_with(kind) || line.size() == kind.size() || line[kind.size()] != ' ') continue;
    const auto at = line.find("avg10=");
    if (at == std::string_view::npos) return std::nullopt;
    line.remove_prefix(at + 6);
    double value = 0;
    const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
    if (ec != std::errc() || (end != line.data() + line.size() && *end != ' ')) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

// A "Key:   value kB" figure of /proc/meminfo, in kB.
std::optional<std::uint64_t> meminfo_kb(std::string_view text, std::string_view key) {
  while (!text.empty()) {
    const std::string_view line = next_line(text);
    if (!line.starts_with(key) || line.size() == key.size() || line[key.size()] != ':') continue;
    std::string_view value = trim(line.substr(key.size() + 1));
    if (value.ends_with(" kB")) value = trim(value.substr(0, value.size() - 3));
    return rix::env::parse_unsigned(value);
  }
  return std::nullopt;
}

MemoryPressure worse(MemoryPressure a, MemoryPressure b) {
  return static_cast<std::uint8_t>(a) >= static_cast<std::uint8_t>(b) ? a : b;
}

}  // namespace

MemoryPressure classify_memory_pressure(std::optional<std::string_view> psi_memory,
                                        std::optional<std::string_view> meminfo, const MemoryPressureThresholds& t) {
  MemoryPressure level = MemoryPressure::Unavailable;
  if (psi_memory) {
    const auto some = psi_avg10(*psi_memory, "some");
    const auto full = psi_avg10(*psi_memory, "full");
    if (some || full) {
      MemoryPressure psi = MemoryPressure::Normal;
      if (some && *some >= t.warning_some_avg10) psi = MemoryPressure::Warning;
      if (full && *full >= t.critical_full_avg10) psi = MemoryPressure::Critical;
      level = worse(level, psi);
    }
  }
  if (meminfo) {
    const auto total = meminfo_kb(*meminfo, "MemTotal");
    const auto available = meminfo_kb(*meminfo, "MemAvailable");
    if (total && available && *total > 0) {
      const double share = static_cast<double>(*available) / static_cast<double>(*total);
      MemoryPressure mem = MemoryPressure::Normal;
      if (share <= t.warning_available) mem = MemoryPressure::Warning;
      if (share <= t.critical_available) mem = MemoryPressure::Critical;
      level = worse(level, mem);
    }
  }
  return level;
}

MemoryPressure read_memory_pressure() {
  const auto psi = read_text("/proc/pressure/memory");
  const auto meminfo = read_text("/proc/meminfo");
  return classify_memory_pressure(psi ? std::optional<std::string_view>(*psi) : std::nullopt,
                                  meminfo ? std::optional<std::string_view>(*meminfo) : std::nullopt);
}

}  // namespace rix::utils::export_resources
