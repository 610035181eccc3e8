// g++ 12 reports values moved through the one-shot receives as maybe
// uninitialised (a false positive of its expected<> flow analysis).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "rix/decoder/managed_decoder.h"

#include <gtest/gtest.h>

#include "decode_fixture.h"
#include "rix/test_support/result.h"
#include "rix/test_support/temp_folder.h"

namespace rix::decoder {
namespace {

using namespace std::chrono_literals;
using media_core::relocatable_source::RelocatableSource;

struct Fragmented {
  rix::testing::TempFolder dir;
  std::vector<std::filesystem::path> paths;  // relative, init first
  Fragmented() {
    const auto folder = dir.path() / "display";
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(testing::run_ffmpeg(fmt::format(
        "-f lavfi -i testsrc2=size=160x120:rate=30 -t 4 -c:v libx264 -g 15 -pix_fmt yuv420p -f hls -hls_time 0.5 "
        "-hls_segment_type fmp4 -hls_fmp4_init_filename init.mp4 -hls_segment_filename \"{}/segment_%03d.m4s\" "
        "\"{}/index.m3u8\"",
        folder.string(), folder.string())));
    paths.push_back("display/init.mp4");
    for (int i = 0; std::filesystem::exists(folder / fmt::format("segment_{:03}.m4s", i)); ++i)
      paths.push_back(fmt::format("display/segment_{:03}.m4s", i));
  }
};

std::optional<FrameReply> ask(const RequestSender& s, double t) {
  auto [tx, rx] = rt::oneshot<FrameReply>();
  if (!s.try_send(GetFrame{t, 0, std::move(tx), std::nullopt})) return std::nullopt;
  auto r = rx.recv_blocking_for(20s);
  if (!r) return std::nullopt;
  return std::move(*r);
}

TEST(ManagedDecoder, TrackPathsMustBePlainRelativeNames) {
  rix::testing::TempFolder dir;
  ASSERT_OK_AND_ASSIGN(auto source, RelocatableSource::create(dir.path()));
  for (const std::vector<std::filesystem::path>& paths :
       {std::vector<std::filesystem::path>{}, {"a/../b.m4s"}, {"/abs.m4s"}, {"a\\b.m4s"}, {"c:x.m4s"}, {"./a"}})
    EXPECT_EQ(make_managed_track_input(source, paths).error(), "Track requires ordered source-relative paths");
  EXPECT_TRUE(make_managed_track_input(source, {"display/init.mp4", "display/segment_000.m4s"}));
}

// Opening a segmented track checks the caller's interrupt before it opens any
// file: a raised cancellation wins over a file that does not exist.
TEST(ManagedDecoder, SegmentedOpeningStopsOnAnEarlyCancel) {
  rix::testing::TempFolder dir;
  ASSERT_OK_AND_ASSIGN(auto source, RelocatableSource::create(dir.path()));
  auto opened = media_core::segmented_input::SegmentedInput::open_managed(source, {"absent.m4s"}, [] { return true; });
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().display(), "Segmented input cancelled");
  auto absent = media_core::segmented_input::SegmentedInput::open_managed(source, {"absent.m4s"}, [] { return false; });
  ASSERT_FALSE(absent);
  EXPECT_NE(absent.error().display(), "Segmented input cancelled");
}

TEST(ManagedDecoder, PlaysAFragmentedTrackAndStops) {
  Fragmented media;
  ASSERT_OK_AND_ASSIGN(auto source, RelocatableSource::create(media.dir.path()));
  ASSERT_OK_AND_ASSIGN(auto input, make_managed_track_input(source, media.paths));
  ASSERT_OK_AND_ASSIGN(auto spawned, spawn_managed_video_decoder("screen", std::move(input), 0.0, 30, false));
  auto ready = spawned.decoder.ready.recv_blocking_for(20s);
  ASSERT_TRUE(ready && *ready);
  EXPECT_EQ((*ready)->width, 160u);
  for (const double t : {0.0, 1.0, 3.9, 0.5}) {
    auto r = ask(spawned.decoder.sender, t);
    ASSERT_TRUE(r) << t;
    EXPECT_EQ(r->second, frame_at_time(t, 30));
  }
  spawned.stop.cancel();
  spawned.decoder.control->join();
  EXPECT_EQ(spawned.decoder.control->status().exit, ManagedVideoError::of(ManagedVideoError::Kind::Cancelled));
}

// A later fragment vanishes while the track plays: requests never hang; they
// are answered, or the decoder ends with one recorded failure and the
// requesters see their reply dropped.
TEST(ManagedDecoder, FragmentVanishingMidPlayback) {
  Fragmented media;
  ASSERT_GE(media.paths.size(), 6u);
  ASSERT_OK_AND_ASSIGN(auto source, RelocatableSource::create(media.dir.path()));
  ASSERT_OK_AND_ASSIGN(auto input, make_managed_track_input(source, media.paths));
  ASSERT_OK_AND_ASSIGN(auto spawned, spawn_managed_video_decoder("screen", std::move(input), 0.0, 30, false));
  auto ready = spawned.decoder.ready.recv_blocking_for(20s);
  ASSERT_TRUE(ready && *ready);
  ASSERT_TRUE(ask(spawned.decoder.sender, 0.2));
  std::filesystem::remove(media.dir.path() / media.paths[5]);
  int answered = 0, dropped = 0;
  for (double t = 0.3; t < 4.0; t += 0.1) {
    const auto started = std::chrono::steady_clock::now();
    auto r = ask(spawned.decoder.sender, t);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    (r ? answered : dropped) += 1;
    if (r) {
      EXPECT_LE(r->second, frame_at_time(t, 30));
    }
  }
  EXPECT_GT(answered, 0);
  if (dropped > 0) {
    const auto failure = spawned.decoder.control->failure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), ManagedVideoError::Kind::DecodeFailed) << failure->display();
  }
  spawned.stop.cancel();
  spawned.decoder.control->join();
  EXPECT_TRUE(spawned.decoder.control->status().exit);
}

}  // namespace
}  // namespace rix::decoder
