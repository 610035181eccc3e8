// The frame delegate: stream time of every buffer, drops counted and logged
// at a bounded rate, failures of the callback contained.

#include "rix/camera_avfoundation/delegate.h"

#include <fmt/format.h>

#include "rix/base/panic.h"
#include "rix/log/log.h"

namespace rix::camera_avfoundation {
namespace {

constexpr const char* kTarget = "rix_camera_avfoundation";

std::string duration_text(timestamp::Duration d) { return fmt::format("{}.{:09}s", d.secs(), d.subsec_nanos()); }

}  // namespace

std::optional<timestamp::Duration> CallbackOutputDelegate::ticks_to_duration(std::uint64_t ticks,
                                                                             timestamp::Timebase timebase) {
  if (timebase.numer == timebase.denom) return timestamp::Duration::from_nanos(ticks);
  if (timebase.denom == 0) return std::nullopt;
  using u128 = unsigned __int128;
  const u128 micros = u128(ticks) * timebase.numer / (u128(timebase.denom) * 1000);
  const auto clamped = micros > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(micros);
  return timestamp::Duration::from_micros(clamped);
}

void CallbackOutputDelegate::did_output(const SampleBuffer& buffer) {
  try {
    output(buffer);
  } catch (...) {
    log::warn(kTarget, "Suppressed panic in AVFoundation output delegate");
  }
}

void CallbackOutputDelegate::output(const SampleBuffer& buffer) {
  timestamp::Duration pts;
  if (auto ticks = buffer.pts_ns()) {
    if (auto d = ticks_to_duration(*ticks, timebase_)) {
      pts = *d;
    } else {
      log::warn(kTarget, "Invalid mach timebase denominator");
    }
  }
  if (!stream_start_) stream_start_.emplace(timestamp::Instant::now(), pts);
  if (pts < stream_start_->second) {
    log::warn(kTarget,
              fmt::format("PTS {} less than stream start ({}.{:09}s, {})", duration_text(pts),
                          stream_start_->first.secs, stream_start_->first.nanos, duration_text(stream_start_->second)));
    return;
  }
  callback_(CallbackOutputData{buffer, pts.saturating_sub(stream_start_->second)});
}

void CallbackOutputDelegate::did_drop(std::uint32_t count, const char* reason) {
  try {
    for (std::uint32_t i = 0; i < count; ++i) {
      ++dropped_;
      if (dropped_ != 1 && dropped_ % 100 != 0) continue;
      log::warn(kTarget, "AVFoundation dropped camera sample buffer(s)",
                {{"count", dropped_}, {"reason", reason != nullptr ? reason : "unknown"}});
    }
  } catch (...) {
    log::warn(kTarget, "Suppressed panic in AVFoundation drop delegate");
  }
}

}  // namespace rix::camera_avfoundation
