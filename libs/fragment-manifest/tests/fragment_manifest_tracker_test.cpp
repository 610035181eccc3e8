#include <gtest/gtest.h>

#include "fmp4_fixture.h"
#include "media_fixture.h"
#include "rix/fragment_manifest/tracker.h"
#include "rix/log/capture.h"

namespace rix::fragment_manifest {
namespace {

using namespace media_core::testing;

const CodecInfo kCodec{320, 240, 30, 1, 1, 30, "NV12"};

class Tracker : public ::testing::Test {
 protected:
  Tracker() {
    auto [tx, rx] = rt::unbounded_channel<SegmentCompletedEvent>();
    tracker_.emplace(dir_.path(), kCodec, std::move(tx));
    rx_.emplace(std::move(rx));
  }
  void segment(const std::string& name, std::uint32_t units = 90000) {
    write_file(dir_.path() / name, media_segment(units));
  }
  std::vector<SegmentCompletedEvent> events() {
    std::vector<SegmentCompletedEvent> out;
    while (auto e = rx_->try_recv()) out.push_back(*e);
    return out;
  }
  SegmentManifest manifest() { return *read_manifest(read_text(dir_.path() / "manifest.json")); }
  void frames(int n) {
    for (int i = 0; i < n; ++i) tracker_->on_frame();
  }

  TempDir dir_;
  std::optional<FragmentManifestTracker> tracker_;
  std::optional<rt::Receiver<SegmentCompletedEvent>> rx_;
};

TEST_F(Tracker, TenthFramePublishesFinishedSegmentsInOrder) {
  tracker_->write_in_progress_manifest();
  segment("segment_001.m4s");
  segment("segment_002.m4s", 45000);
  frames(9);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(manifest().segments.size(), 1U);
  frames(1);
  const auto ev = events();
  ASSERT_EQ(ev.size(), 2U);
  EXPECT_EQ(ev[0].path, dir_.path() / "segment_001.m4s");
  EXPECT_EQ(ev[0].index, 1U);
  EXPECT_EQ(ev[0].duration, 1.0);
  EXPECT_EQ(ev[0].file_size, media_segment().size());
  EXPECT_FALSE(ev[0].is_init || ev[0].is_audio);
  EXPECT_EQ(ev[1].duration, 0.5);
  const auto m = manifest();
  ASSERT_EQ(m.segments.size(), 3U);
  EXPECT_EQ(m.segments[2].path, "segment_003.m4s");
  EXPECT_FALSE(m.segments[2].is_complete);
  EXPECT_EQ(m.codec_info, kCodec);
  EXPECT_EQ(tracker_->state().next_index(), 3U);
}

TEST_F(Tracker, InvalidSegmentHoldsBackLaterOnesUntilFinalize) {
  log::ScopedCapture cap;
  const Bytes whole = media_segment();
  write_file(dir_.path() / "segment_001.m4s", Bytes(whole.begin(), whole.end() - 10));
  segment("segment_002.m4s");
  frames(10);
  EXPECT_TRUE(events().empty());
  auto waiting = cap->find("Waiting for finalized segment media");
  ASSERT_TRUE(waiting);
  EXPECT_EQ(std::get<std::uint64_t>(*waiting->field("index")), 1U);

  tracker_->flush_pending_segments();
  tracker_->finalize();
  const auto ev = events();
  ASSERT_EQ(ev.size(), 1U);
  EXPECT_EQ(ev[0].index, 2U);
  EXPECT_TRUE(cap->find("Cannot finalize invalid segment media"));
  const auto m = manifest();
  EXPECT_TRUE(m.is_complete);
  ASSERT_EQ(m.segments.size(), 1U);
  EXPECT_EQ(m.segments[0].index, 2U);
  EXPECT_EQ(m.total_duration, 1.0);
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "segment_001.m4s"));  // left on disk
}

TEST_F(Tracker, FinalizeCompletesValidTemporarySegmentsAndIgnoresOtherNames) {
  log::ScopedCapture cap;
  segment("segment_001.m4s");
  segment("segment_004.m4s.tmp");
  write_file(dir_.path() / "segment_005.m4s.tmp", Bytes(8, 0));  // not finished: left alone
  for (const char* name :
       {"segment_abc.m4s", "segment_.m4s", "segment_5.tmp.m4s", "segment_-3.m4s", "segment_4294967296.m4s"})
    segment(name);
  segment("segment_+0003.m4s");
  tracker_->flush_pending_segments();
  tracker_->finalize();
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "segment_004.m4s"));
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "segment_005.m4s.tmp"));
  EXPECT_EQ(cap->count("Finalized pending segment: " + (dir_.path() / "segment_004.m4s").string() + " (" +
                       std::to_string(media_segment().size()) + " bytes)"),
            1U);
  std::vector<std::uint32_t> indices;
  for (const auto& e : events()) indices.push_back(e.index);
  EXPECT_EQ(indices, (std::vector<std::uint32_t>{1, 3, 4}));
  const auto m = manifest();
  ASSERT_EQ(m.segments.size(), 3U);
  EXPECT_EQ(m.segments[1].path, "segment_+0003.m4s");
  EXPECT_EQ(m.segments[2].path, "segment_004.m4s");
}

TEST_F(Tracker, InitSegmentIsAnnouncedOnceWhenItHasData) {
  write_file(dir_.path() / "init.mp4", {});
  tracker_->try_notify_init_segment();
  frames(1);
  EXPECT_TRUE(events().empty());
  write_file(dir_.path() / "init.mp4", Bytes(100, 1));
  frames(1);
  tracker_->finalize();
  const auto ev = events();
  ASSERT_EQ(ev.size(), 1U);
  EXPECT_EQ(ev[0], (SegmentCompletedEvent{dir_.path() / "init.mp4", 0, 0.0, 100, true, false}));
}

TEST_F(Tracker, EmptyFolderGivesAnEmptyFinalManifest) {
  tracker_->finalize();
  const auto m = manifest();
  EXPECT_TRUE(m.segments.empty());
  EXPECT_EQ(m.total_duration, 0.0);
  EXPECT_TRUE(m.is_complete);
}

TEST_F(Tracker, ClosedOrMissingChannelDropsEventsAndGoesOn) {
  log::ScopedCapture cap;
  rx_.reset();
  segment("segment_001.m4s");
  frames(10);
  EXPECT_TRUE(cap->find("Failed to send segment completed event: sending on a closed channel"));
  EXPECT_EQ(manifest().segments.size(), 2U);

  TempDir other;
  FragmentManifestTracker silent(other.path(), kCodec, std::nullopt);
  write_file(other.path() / "segment_001.m4s", media_segment());
  silent.finalize();
  EXPECT_EQ(read_manifest(read_text(other.path() / "manifest.json"))->segments.size(), 1U);
}

}  // namespace
}  // namespace rix::fragment_manifest
