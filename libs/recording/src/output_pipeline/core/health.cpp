#include "rix/recording/output_pipeline/core/health.h"

#include <array>
#include <cmath>
#include <mutex>

#include "rix/utils/operation_diagnostics.h"

namespace rix::recording {

namespace {

constexpr std::array<std::string_view, 14> kNames = {"high_frame_drop_rate",
                                                     "audio_gap",
                                                     "audio_degraded_to_video_only",
                                                     "source_restarting",
                                                     "source_restarted",
                                                     "pipeline_stalled",
                                                     "muxer_crashed",
                                                     "disk_space_low",
                                                     "disk_space_exhausted",
                                                     "device_lost",
                                                     "encoder_rebuilt",
                                                     "source_audio_reset",
                                                     "recovery_fragment_corrupt",
                                                     "capture_target_lost"};
static_assert(kNames.size() == std::variant_size_v<PipelineHealthEvent::Kind>);

// The kind's one journal field, if it has one.
std::optional<utils::operation_diagnostics::OperationField> journal_field(const PipelineHealthEvent& event) {
  using E = PipelineHealthEvent;
  using utils::operation_diagnostics::FieldValue;
  if (auto* e = event.as<E::HighFrameDropRate>())
    return utils::operation_diagnostics::OperationField{"drop_rate_basis_points",
                                                        FieldValue::number(drop_rate_basis_points(e->drop_rate_pct))};
  if (auto* e = event.as<E::AudioGap>())
    return utils::operation_diagnostics::OperationField{"gap_ms", FieldValue::number(e->gap_ms)};
  if (auto* e = event.as<E::PipelineStalled>())
    return utils::operation_diagnostics::OperationField{"waited_ms", FieldValue::number(e->waited_ms)};
  if (auto* e = event.as<E::DiskSpaceLow>())
    return utils::operation_diagnostics::OperationField{"bytes_remaining", FieldValue::number(e->bytes_remaining)};
  if (auto* e = event.as<E::DiskSpaceExhausted>())
    return utils::operation_diagnostics::OperationField{"bytes_remaining", FieldValue::number(e->bytes_remaining)};
  if (auto* e = event.as<E::EncoderRebuilt>())
    return utils::operation_diagnostics::OperationField{"attempt", FieldValue::number(e->attempt)};
  if (auto* e = event.as<E::SourceAudioReset>())
    return utils::operation_diagnostics::OperationField{"starvation_ms", FieldValue::number(e->starvation_ms)};
  return std::nullopt;
}

}  // namespace

std::string_view PipelineHealthEvent::name() const noexcept { return kNames[kind_.index()]; }

std::uint64_t drop_rate_basis_points(double drop_rate_pct) {
  const double bp = drop_rate_pct * 100.0;
  if (!(bp > 0)) return 0;  // negative and NaN
  if (bp >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(std::trunc(bp));
}

std::pair<HealthSender, HealthReceiver> health_channel() {
  return rt::exact_channel<PipelineHealthEvent>(kHealthChannelCapacity);
}

void emit_health(const HealthSender& sender, PipelineHealthEvent event) {
  const auto field = journal_field(event);
  if (field) {
    utils::operation_diagnostics::health_event(event.index(), event.name(), {*field});
  } else {
    utils::operation_diagnostics::health_event(event.index(), event.name());
  }
  // Full or closed: the event and its texts are dropped, nothing is said.
  (void)sender.try_send(std::move(event));
}

void SharedHealthSender::set(HealthSender sender) const {
  std::optional<HealthSender> old;
  {
    std::unique_lock lock(slot_->mutex);
    old = std::exchange(slot_->sender, std::move(sender));
  }
  // `old` is released here, outside the lock.
}

std::optional<HealthSender> SharedHealthSender::get() const {
  std::shared_lock lock(slot_->mutex);
  return slot_->sender;
}

void SharedHealthSender::emit(PipelineHealthEvent event) const {
  auto sender = get();
  if (!sender) return;
  emit_health(*sender, std::move(event));
}

}  // namespace rix::recording
