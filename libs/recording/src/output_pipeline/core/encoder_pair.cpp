#include "rix/recording/output_pipeline/core/encoder_pair.h"

#include <cmath>
#include <cstdlib>

#include "rix/log/log.h"
#include "rix/rt/task.h"

namespace rix::recording {

namespace {
constexpr std::string_view kTarget = "rix_recording::output_pipeline::core";
using u128 = unsigned __int128;

std::uint64_t samples_floor(std::uint64_t ns, std::uint32_t rate) {
  return static_cast<std::uint64_t>(u128(ns) * rate / 1'000'000'000u);
}
}  // namespace

void EncoderPairGate::publish(std::uint64_t video_start_ns) {
  if (publishing_.exchange(true, std::memory_order_acq_rel)) return;
  video_start_ns_.store(video_start_ns, std::memory_order_relaxed);
  published_.store(true, std::memory_order_release);
}

std::optional<std::uint64_t> EncoderPairGate::video_start_ns() const {
  if (!published()) return std::nullopt;
  return video_start_ns_.load(std::memory_order_relaxed);
}

asio::awaitable<std::optional<std::uint64_t>> EncoderPairGate::wait(std::shared_ptr<EncoderPairGate> gate,
                                                                    std::chrono::milliseconds limit) {
  // The gate is published once per pipeline and waited for once per track:
  // short naps keep the wait bounded without a notification primitive.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (auto v = gate->video_start_ns()) co_return v;
    if (std::chrono::steady_clock::now() >= deadline) co_return std::nullopt;
    auto nap = rt::sleep(std::chrono::milliseconds(1));
    co_await std::move(nap);
  }
}

std::uint64_t video_start_ns_of(const timestamp::Timestamp& captured, const timestamp::Timestamps& start) {
  const double secs = captured.signed_duration_since_secs(start);
  if (!std::isfinite(secs)) return 0;
  const double x = secs * 1e9;
  if (x >= 9223372036854775808.0) return 9'223'372'036'854'775'807ull;
  if (x <= 0) return 0;
  return static_cast<std::uint64_t>(x);
}

VideoStartGateOutcome align_to_video_start(std::uint64_t video_start_ns, const CapturedAudioFrame& frame,
                                           const timestamp::Timestamps& start, AudioTimestampGenerator& generator,
                                           std::uint32_t sample_rate) {
  const std::uint64_t audio_start_ns = video_start_ns_of(frame.captured, start);
  const auto offset_ns = static_cast<std::int64_t>(video_start_ns - audio_start_ns);
  const std::uint64_t distance =
      video_start_ns > audio_start_ns ? video_start_ns - audio_start_ns : audio_start_ns - video_start_ns;
  if (distance > EncoderPairGate::kAlignmentLimitNs) {
    log::warn(kTarget, "First-frame A/V offset exceeds alignment limit; skipping trim",
              {{"video_start_ns", video_start_ns},
               {"audio_start_ns", audio_start_ns},
               {"offset_ns", offset_ns},
               {"limit_ns", EncoderPairGate::kAlignmentLimitNs}});
    return VideoStartUnchanged{};
  }
  if (distance == 0 || sample_rate == 0) return VideoStartUnchanged{};
  if (video_start_ns > audio_start_ns) {
    const std::uint64_t trim = samples_floor(distance, sample_rate);
    if (trim == 0) return VideoStartUnchanged{};
    const auto total = static_cast<std::uint64_t>(frame.frame ? std::max(frame.frame->nb_samples, 0) : 0);
    if (trim >= total) return VideoStartFullyConsumed{};
    auto trimmed = trim_audio_frame_front(*frame.frame, trim);
    if (!trimmed) {
      log::warn(kTarget, "Audio frame trim helper returned None; falling back to passthrough",
                {{"trim_samples", trim}, {"total_samples", total}});
      return VideoStartUnchanged{};
    }
    log::debug(kTarget, "Trimmed leading audio samples for encoder-pair alignment",
               {{"trimmed_samples", trim}, {"kept_samples", total - trim}, {"offset_ns", offset_ns}});
    const auto moved = timestamp::Duration::from_nanos(trim * 1'000'000'000ull / sample_rate);
    return VideoStartTrimmed{CapturedAudioFrame{std::move(*trimmed), frame.captured + moved}};
  }
  const std::uint64_t silence_samples = samples_floor(distance, sample_rate);
  if (silence_samples == 0) return VideoStartUnchanged{};
  const std::uint64_t advanced = generator.advance_by_duration(timestamp::Duration::from_nanos(distance));
  log::debug(kTarget, "Advanced audio timeline to match video start (audio arrived after video)",
             {{"silence_ns", distance}, {"silence_samples", silence_samples}, {"advanced", advanced}});
  return VideoStartUnchanged{};
}

asio::awaitable<VideoStartGateOutcome> apply_video_start_gate(std::shared_ptr<EncoderPairGate> gate,
                                                              const CapturedAudioFrame& frame,
                                                              timestamp::Timestamps start,
                                                              AudioTimestampGenerator& generator,
                                                              std::uint32_t sample_rate) {
  auto wait = EncoderPairGate::wait(gate);
  auto video_start = co_await std::move(wait);
  if (!video_start) {
    log::warn(kTarget,
              "Video start gate expired before first video frame; audio will start without encoder-pair gating",
              {{"timeout_ms", std::uint64_t{500}}});
    co_return VideoStartUnchanged{};
  }
  co_return align_to_video_start(*video_start, frame, start, generator, sample_rate);
}

}  // namespace rix::recording
