#include "rix/media_info/ffmpeg_log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "rix/log/log.h"

extern "C" {
#include <libavutil/log.h>
}

namespace rix::media_info {
namespace {

log::Level map_level(int level) {
  if (level <= AV_LOG_ERROR) return log::Level::Error;
  if (level <= AV_LOG_WARNING) return log::Level::Warn;
  if (level <= AV_LOG_INFO) return log::Level::Info;
  if (level <= AV_LOG_DEBUG) return log::Level::Debug;
  return log::Level::Trace;
}

// FFmpeg may build one line from several calls; keep the start per thread.
thread_local std::string pending_line;
thread_local std::string pending_component;

void callback(void* avcl, int level, const char* fmt, va_list args) noexcept {
  if (level <= AV_LOG_QUIET || fmt == nullptr) return;
  const log::Level ours = map_level(level);
  if (!log::enabled(ours, kFfmpegLogTarget)) return;
  char buf[1024];
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(buf, sizeof buf, fmt, copy);
  va_end(copy);
  if (n < 0) return;
  try {
    if (pending_line.empty() && avcl != nullptr) {
      const AVClass* cls = *static_cast<AVClass* const*>(avcl);
      if (cls != nullptr && cls->item_name != nullptr) pending_component = cls->item_name(avcl);
    }
    if (static_cast<std::size_t>(n) < sizeof buf) {
      pending_line.append(buf, static_cast<std::size_t>(n));
    } else {
      std::string big(static_cast<std::size_t>(n) + 1, '\0');
      std::vsnprintf(big.data(), big.size(), fmt, args);
      big.pop_back();
      pending_line += big;
    }
    if (pending_line.empty() || pending_line.back() != '\n') return;
    pending_line.pop_back();
    std::vector<log::Field> fields;
    if (!pending_component.empty()) fields.emplace_back("component", pending_component);
    log::emit(ours, kFfmpegLogTarget, std::move(pending_line), std::move(fields));
    pending_line.clear();
    pending_component.clear();
  } catch (...) {
    // A log line is not worth unwinding through FFmpeg's C frames.
    pending_line.clear();
    pending_component.clear();
  }
}

}  // namespace

void install_ffmpeg_log_routing() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(callback); });
}

}  // namespace rix::media_info
