#include "rix/recording/output_pipeline/macos/encoder_support.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "rix/base/env.h"
#include "rix/log/log.h"

namespace rix::recording {

namespace {
constexpr std::string_view kTarget = "rix_recording::output_pipeline::macos";
}

void set_fatal_error(const FatalErrorSlot& slot, std::string message) {
  auto guard = slot->lock();
  if (guard.poisoned()) {
    log::error(kTarget, "Failed to record fatal encoder error");
    return;
  }
  if (guard->has_value()) return;
  log::error(kTarget, message);
  *guard = std::move(message);
}

std::optional<std::string> fatal_error_message(const FatalErrorSlot& slot) {
  auto guard = slot->lock();
  if (guard.poisoned()) return std::nullopt;
  return *guard;
}

void FrameDropTracker::record_frame_at(timestamp::Instant now) {
  ++window_frames_;
  ++total_frames_;
  evaluate(now);
}

void FrameDropTracker::record_drop_at(timestamp::Instant now) {
  ++window_drops_;
  ++total_drops_;
  evaluate(now);
}

void FrameDropTracker::evaluate(timestamp::Instant now) {
  const auto since = now.checked_duration_since(last_check_);
  if (!since || since->secs() < 5) return;
  const std::uint64_t seen = std::uint64_t(window_frames_) + window_drops_;
  if (seen != 0) {
    const double rate = static_cast<double>(window_drops_) * 100.0 / static_cast<double>(seen);
    const auto pct = fmt::format("{:.1f}%", rate);
    if (rate > 5.0) {
      log::warn(kTarget, "MP4 muxer frame drop rate exceeds 5% threshold",
                {{"frames", window_frames_},
                 {"drops", window_drops_},
                 {"drop_rate_pct", pct},
                 {"total_frames", total_frames_},
                 {"total_drops", total_drops_}});
      if (!event_raised_) {
        if (health_) emit_health(*health_, PipelineHealthEvent::HighFrameDropRate{std::string(source_name_), rate});
        event_raised_ = true;
      }
    } else if (window_drops_ != 0) {
      log::debug(kTarget, "MP4 muxer frame stats",
                 {{"frames", window_frames_}, {"drops", window_drops_}, {"drop_rate_pct", pct}});
    }
  }
  window_drops_ = 0;
  window_frames_ = 0;
  last_check_ = now;
}

void take_one(const ChannelDepth& depth) {
  auto v = depth->load();
  while (v != 0 && !depth->compare_exchange_weak(v, v - 1)) {
  }
}

std::pair<ChannelPressureTracker, ChannelDepth> ChannelPressureTracker::create_at(std::size_t capacity,
                                                                                  timestamp::Instant now) {
  auto depth = std::make_shared<std::atomic<std::size_t>>(0);
  return {ChannelPressureTracker(capacity, depth, now), depth};
}

void ChannelPressureTracker::record_send_at(timestamp::Instant now) {
  const std::size_t prev = depth_->fetch_add(1);
  const std::size_t depth = prev == SIZE_MAX ? SIZE_MAX : prev + 1;
  const std::size_t threshold = capacity_ / 5 * 4 + (capacity_ % 5) * 4 / 5;
  if (depth <= threshold) return;
  const auto since = now.checked_duration_since(last_warning_);
  if (!since || since->secs() < 5) return;
  last_warning_ = now;
  const double fill = capacity_ == 0 ? static_cast<double>(depth) * 100.0
                                     : static_cast<double>(depth) * 100.0 / static_cast<double>(capacity_);
  log::warn(kTarget, "Encoder channel pressure high (>80%)",
            {{"depth", depth}, {"capacity", capacity_}, {"fill_pct", fmt::format("{:.0f}%", fill)}});
}

void boost_encoder_thread_qos() {
  const auto tid = static_cast<id_t>(::gettid());
  if (::setpriority(PRIO_PROCESS, tid, -5) != 0) {
    log::warn(kTarget, "Encoder thread priority boost failed", {{"result", errno}});
  }
}

std::size_t get_mp4_muxer_buffer_size(bool instant_mode) {
  const std::uint64_t fallback = instant_mode ? 240 : 60;
  const auto v = env::buffer_size("RIX_MP4_MUXER_BUFFER_SIZE", fallback);
  return static_cast<std::size_t>(std::max<std::uint64_t>(v, 1));
}

}  // namespace rix::recording
