#include "rix/recording/output_pipeline/core/health.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "rix/utils/operation_diagnostics.h"

namespace rix::recording {
namespace {

using E = PipelineHealthEvent;

TEST(HealthEvents, NamesFollowTheirIndex) {
  const std::vector<std::pair<PipelineHealthEvent, std::string_view>> cases = {
      {E::HighFrameDropRate{"microphone", 1.0}, "high_frame_drop_rate"},
      {E::AudioGap{5}, "audio_gap"},
      {E::AudioDegradedToVideoOnly{"x"}, "audio_degraded_to_video_only"},
      {E::SourceRestarting{}, "source_restarting"},
      {E::SourceRestarted{}, "source_restarted"},
      {E::PipelineStalled{"audio", 50}, "pipeline_stalled"},
      {E::MuxerCrashed{"gone"}, "muxer_crashed"},
      {E::DiskSpaceLow{1}, "disk_space_low"},
      {E::DiskSpaceExhausted{1}, "disk_space_exhausted"},
      {E::DeviceLost{"usb"}, "device_lost"},
      {E::EncoderRebuilt{"again", 1}, "encoder_rebuilt"},
      {E::SourceAudioReset{"mic", 300}, "source_audio_reset"},
      {E::RecoveryFragmentCorrupt{"seg_1.m4s", "short"}, "recovery_fragment_corrupt"},
      {E::CaptureTargetLost{"display"}, "capture_target_lost"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].first.index(), i);
    EXPECT_EQ(cases[i].first.name(), cases[i].second);
  }
}

TEST(HealthEvents, DropRateBasisPoints) {
  EXPECT_EQ(drop_rate_basis_points(12.345), 1234u);
  EXPECT_EQ(drop_rate_basis_points(-3.0), 0u);
  EXPECT_EQ(drop_rate_basis_points(std::nan("")), 0u);
  EXPECT_EQ(drop_rate_basis_points(1e30), UINT64_MAX);
  EXPECT_EQ(drop_rate_basis_points(std::numeric_limits<double>::infinity()), UINT64_MAX);
}

TEST(HealthEvents, ThirtyThirdEventIsDroppedButJournalled) {
  auto [tx, rx] = health_channel();
  const auto before = utils::operation_diagnostics::health_occurrences(5);
  for (int i = 0; i < 33; ++i) emit_health(tx, E::PipelineStalled{"video", static_cast<std::uint64_t>(i)});
  EXPECT_EQ(utils::operation_diagnostics::health_occurrences(5), before + 33);
  EXPECT_EQ(rx.size(), 32u);
  auto first = rx.try_recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->as<E::PipelineStalled>()->waited_ms, 0u);
}

TEST(HealthEvents, ClosedReceiverDropsWithoutError) {
  auto [tx, rx] = health_channel();
  { auto gone = std::move(rx); }
  const auto before = utils::operation_diagnostics::health_occurrences(6);
  emit_health(tx, E::MuxerCrashed{"exit 1"});
  EXPECT_EQ(utils::operation_diagnostics::health_occurrences(6), before + 1);
}

TEST(HealthEvents, TwoGapEventsBothReachTheChannel) {
  auto [tx, rx] = health_channel();
  emit_health(tx, E::AudioGap{100});
  emit_health(tx, E::AudioGap{200});
  ASSERT_EQ(rx.size(), 2u);
  EXPECT_EQ(rx.try_recv()->as<E::AudioGap>()->gap_ms, 100u);
  EXPECT_EQ(rx.try_recv()->as<E::AudioGap>()->gap_ms, 200u);
}

TEST(SharedHealthSender, EmitBeforeSetIsNeitherSentNorJournalled) {
  SharedHealthSender shared;
  const auto before = utils::operation_diagnostics::health_occurrences(9);
  shared.emit(E::DeviceLost{"camera"});
  EXPECT_EQ(utils::operation_diagnostics::health_occurrences(9), before);
  EXPECT_FALSE(shared.get());
}

TEST(SharedHealthSender, SetTwiceReleasesTheFirstAndClonesShareTheSlot) {
  SharedHealthSender shared;
  const SharedHealthSender clone = shared;
  auto [tx1, rx1] = health_channel();
  auto [tx2, rx2] = health_channel();
  shared.set(std::move(tx1));
  shared.set(std::move(tx2));
  clone.emit(E::SourceRestarted{});
  // The first channel lost its only sender: it has ended.
  EXPECT_EQ(rx1.try_recv().error(), rt::TryRecvError::Disconnected);
  ASSERT_EQ(rx2.size(), 1u);
  EXPECT_TRUE(rx2.try_recv()->as<E::SourceRestarted>());
}

}  // namespace
}  // namespace rix::recording
