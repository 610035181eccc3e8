// The microphone's data and error callbacks.

#include "rix/recording/feeds/microphone/stream_callbacks.h"

#include <cmath>
#include <limits>

#include "rix/base/saturate.h"
#include "rix/log/log.h"

namespace rix::recording::feeds::microphone {
namespace {

constexpr std::string_view kTarget = "rix_recording::feeds::microphone";
using timestamp::Duration;

std::uint64_t frames_of(std::size_t bytes, SampleFormat format, std::uint16_t channels) {
  const std::size_t frame = bytes_per_sample(format) * (channels == 0 ? 1u : channels);
  return bytes / frame;
}

const timestamp::MachAbsoluteTime* ticks_of(const timestamp::Timestamp& t) {
  return std::get_if<timestamp::MachAbsoluteTime>(&t.value());
}

}  // namespace

std::size_t MicrophoneSamples::frames() const {
  return data ? static_cast<std::size_t>(frames_of(data->size(), sample_format, channels)) : 0;
}

timestamp::MachAbsoluteTime host_ticks(const timestamp::Instant& instant, timestamp::Timebase timebase) {
  const auto nanos =
      static_cast<unsigned __int128>(std::max<std::int64_t>(instant.secs, 0)) * 1'000'000'000u + instant.nanos;
  if (timebase.numer == 0) return {};
  const unsigned __int128 ticks = nanos * timebase.denom / timebase.numer;
  return {ticks > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                            : static_cast<std::uint64_t>(ticks)};
}

MicrophoneDataCallback::MicrophoneDataCallback(Config config, SamplesSink sink, DroppedCounter dropped)
    : config_(config), sink_(std::move(sink)), dropped_(std::move(dropped)), effective_rate_(config.sample_rate) {}

void MicrophoneDataCallback::operator()(std::span<const std::byte> data, const CallbackInfo& info) {
  const std::uint64_t frames = frames_of(data.size(), config_.sample_format, config_.channels);
  rate_step(info.capture);
  previous_capture_ = info.capture;
  previous_frames_ = frames;
  if (callback_count_ == 0) {
    log::info(kTarget, fmt::format("🎤 First audio callback - data size: {} bytes, frames: {}, format: {}, rate: {}",
                                   data.size(), frames, sample_format_name(config_.sample_format), effective_rate_));
  }
  ++callback_count_;

  MicrophoneSamples message;
  message.timestamp =
      timestamp::Timestamp(host_ticks(info.capture, config_.timebase)).sub(config_.compensation, config_.timebase);
  message.data = std::make_shared<const std::vector<std::byte>>(data.begin(), data.end());
  message.info = info;
  message.input_id = config_.input_id;
  message.sample_rate = effective_rate_;
  message.channels = config_.channels;
  message.sample_format = config_.sample_format;

  if (!settled_) {
    pending_.push_back(std::move(message));
    if (pending_.size() >= kMaxPendingBuffers) {
      settled_ = true;
      accumulated_duration_ = Duration::zero();
      accumulated_frames_ = 0;
      interval_count_ = 0;
      pending_candidate_.reset();
      candidate_streak_ = 0;
      flush_pending();
    }
    return;
  }
  flush_pending();
  send(std::move(message));
}

void MicrophoneDataCallback::rate_step(const timestamp::Instant& capture) {
  if (!previous_capture_ || !previous_frames_) return;
  const auto interval = capture.checked_duration_since(*previous_capture_);
  if (!interval || *previous_frames_ == 0 || *interval < Duration::from_millis(2) ||
      *interval > Duration::from_millis(250)) {
    accumulated_duration_ = Duration::zero();
    accumulated_frames_ = 0;
    interval_count_ = 0;
    return;
  }
  accumulated_duration_ = accumulated_duration_.saturating_add(*interval);
  accumulated_frames_ = saturating_add(accumulated_frames_, *previous_frames_);
  if (interval_count_ != std::numeric_limits<std::uint32_t>::max()) ++interval_count_;
  if (interval_count_ < 4) return;

  const double secs = accumulated_duration_.as_secs_f64();
  if (secs <= 0.0) return;
  const double estimate = static_cast<double>(accumulated_frames_) / secs;
  if (!(estimate > std::numeric_limits<double>::epsilon())) return;

  std::uint32_t candidate = 0;
  const double configured = config_.sample_rate;
  if (std::abs(configured - estimate) / estimate <= 0.05) {
    candidate = config_.sample_rate;
  } else {
    double best = std::numeric_limits<double>::infinity();
    for (std::uint32_t rate : kStandardRates) {
      const double d = std::abs(static_cast<double>(rate) - estimate) / estimate;
      if (d < best) {
        best = d;
        candidate = rate;
      }
    }
    if (best > 0.04) return;  // no decision: keep accumulating
  }

  if (candidate == effective_rate_) {
    pending_candidate_.reset();
    candidate_streak_ = 0;
  } else if (pending_candidate_ && candidate == *pending_candidate_) {
    ++candidate_streak_;
    if (candidate_streak_ >= 3) {
      const std::uint32_t previous = effective_rate_;
      effective_rate_ = candidate;
      pending_candidate_.reset();
      candidate_streak_ = 0;
      log::info(kTarget, "Microphone callback sample rate adjusted",
                {{"configured_rate", config_.sample_rate}, {"previous_rate", previous}, {"inferred_rate", candidate}});
    }
  } else {
    pending_candidate_ = candidate;
    candidate_streak_ = 1;
  }
  settled_ = true;
  accumulated_duration_ = Duration::zero();
  accumulated_frames_ = 0;
  interval_count_ = 0;
}

void MicrophoneDataCallback::normalise_pending(std::uint32_t rate) {
  std::optional<timestamp::Timestamp> expected;
  std::uint64_t adjusted = 0;
  for (auto& m : pending_) {
    m.sample_rate = rate;
    const std::uint64_t frames = frames_of(m.data->size(), m.sample_format, m.channels);
    const Duration duration =
        rate == 0 ? Duration::zero()
                  : Duration::from_nanos128(static_cast<unsigned __int128>(frames) * 1'000'000'000u / rate);
    const Duration tolerance =
        std::max(Duration::from_nanos(duration.saturating_nanos() / 2), Duration::from_millis(5));
    if (expected) {
      const auto* e = ticks_of(*expected);
      const auto* t = ticks_of(m.timestamp);
      if (e != nullptr && t != nullptr) {
        const timestamp::Timestamp shifted = m.timestamp.add(tolerance, config_.timebase);
        const auto* later = ticks_of(shifted);
        if (later != nullptr && later->ticks <= e->ticks) {
          m.timestamp = *expected;
          ++adjusted;
        }
      }
    }
    expected = m.timestamp.add(duration, config_.timebase);
  }
  if (adjusted > 0) {
    log::debug(kTarget, "Normalized stale pending microphone timestamps",
               {{"adjusted_frames", saturate_cast<std::uint32_t>(adjusted)}, {"sample_rate", rate}});
  }
}

void MicrophoneDataCallback::flush_pending() {
  if (pending_.empty()) return;
  normalise_pending(effective_rate_);
  while (!pending_.empty()) {
    send(std::move(pending_.front()));
    pending_.pop_front();
  }
}

void MicrophoneDataCallback::send(MicrophoneSamples message) {
  auto sent =
      sink_ ? sink_(std::move(message))
            : std::expected<void, rt::ActorError>(std::unexpect, rt::ActorError(rt::ActorError::Kind::NotRunning));
  if (sent) return;
  if (dropped_) dropped_->fetch_add(1, std::memory_order_relaxed);
  log::warn(kTarget, fmt::format("Failed to enqueue microphone samples: {}", sent.error().display()));
}

void MicrophoneErrorHandler::operator()(const Error& error) {
  if (!logged_) {
    log::error(kTarget, fmt::format("Microphone stream error: {}", error.display()));
    logged_ = true;
  }
  if (errors_.is_closed()) return;
  (void)errors_.try_send(error);
}

}  // namespace rix::recording::feeds::microphone
