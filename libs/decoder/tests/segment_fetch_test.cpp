// g++ 12 reports values moved through the one-shot and channel receives as
// maybe uninitialised (a false positive of its expected<> flow analysis).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "rix/decoder/segment_fetch.h"

#include "rix/decoder/decode_steps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "decode_fixture.h"
#include "rix/decoder/frame_conversion.h"
#include "rix/rt/runtime.h"
#include "rix/test_support/result.h"
#include "rix/test_support/temp_folder.h"

namespace rix::decoder {
namespace {

using namespace std::chrono_literals;
using testing::md5_hex;
using testing::run_ffmpeg;

class SegmentFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.path() / "screen.mp4";
    ASSERT_TRUE(run_ffmpeg(fmt::format(
        "-f lavfi -i testsrc2=size=160x120:rate=30 -t 3 -c:v libx264 -g 30 -pix_fmt yuv420p \"{}\"", file_.string())));
    auto d = FFmpegDecoder::open(file_);
    ASSERT_TRUE(d);
    FrameConverter converter;
    while (auto f = d->next_frame()) {
      if (!*f) break;
      truth_.push_back(md5_hex(testing::packed_frame(*convert_frame(***f, converter))));
    }
  }
  template <typename T>
  T run(asio::awaitable<T> op) {
    auto r = rt_.handle().block_on(std::move(op));
    EXPECT_TRUE(r.has_value());
    return std::move(*r);
  }
  DecoderHandlePtr start(DecoderStartOptions options = {}, bool force = false) {
    auto h = run(spawn_decoder("screen", file_, 30, 0.0, force, std::move(options)));
    EXPECT_TRUE(h) << (h ? "" : h.error());
    return h ? *h : nullptr;
  }

  rix::testing::TempFolder dir_;
  std::filesystem::path file_;
  std::vector<std::string> truth_;
  rt::Runtime rt_;
};

// A decoder thread in front of a real one that drops the reply of every
// request for which `drop` says so (a decode failure as the requester sees
// it), and forwards the others.
struct FlakyProxy {
  std::jthread thread;
  static std::pair<RequestSender, FlakyProxy> in_front_of(RequestSender real, std::function<bool(int)> drop) {
    auto [tx, rx] = rt::unbounded_channel<VideoDecoderMessage>();
    FlakyProxy p;
    p.thread = std::jthread([rx = std::move(rx), real = std::move(real), drop = std::move(drop)]() mutable {
      for (int k = 0;; ++k) {
        auto m = rx.recv_blocking();
        if (!m) return;
        if (drop(k)) continue;
        (void)real.try_send(std::move(*m));
      }
    });
    return {std::move(tx), std::move(p)};
  }
};

DecoderHandlePtr with_sender(const DecoderHandlePtr& h, RequestSender s) {
  auto copy = std::make_shared<AsyncVideoDecoderHandle>(*h);
  copy->sender = std::move(s);
  return copy;
}

TEST_F(SegmentFetch, StartServesExactFramesThroughTheHandle) {
  auto h = start();
  ASSERT_TRUE(h);
  EXPECT_EQ(h->decoder_type, DecoderType::FfmpegSoftware);
  EXPECT_FALSE(h->fallback_reason);
  EXPECT_EQ(h->cache_window, 90u);
  for (const std::uint32_t i : {0u, 45u, 89u, 10u}) {
    auto f = run(get_frame(h, i / 30.0));
    ASSERT_TRUE(f);
    EXPECT_EQ(md5_hex(testing::packed_frame(*f)), truth_[i]) << i;
  }
}

TEST_F(SegmentFetch, TimeoutsBySize) {
  struct Case {
    std::uint32_t w, h;
    std::chrono::milliseconds ms;
  };
  for (const Case c : {Case{1920, 1080, 3000ms}, Case{1920, 1040, 2000ms}, Case{2560, 1600, 4000ms}}) {
    auto [tx, rx] = rt::unbounded_channel<VideoDecoderMessage>();
    AsyncVideoDecoderHandle h{.sender = tx, .width = c.w, .height = c.h};
    EXPECT_EQ(h.frame_timeout(), c.ms);
  }
}

// The asset reader fails at start: FFmpeg serves, with the reader's cause
// kept; when FFmpeg fails too, both causes are named, the reader's first.
TEST_F(SegmentFetch, ReaderFailureFallsBackToFfmpeg) {
  DecoderStartOptions options{
      .asset_reader = [](const std::string&, const std::filesystem::path&, double, RequestReceiver, ReadySender ready) {
        (void)ready.send(std::unexpected(std::string("cannot open")));
      }};
  auto h = start(options);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->fallback_reason, "AVAssetReader initialization failed: cannot open");
  EXPECT_FALSE(h->software_fallback);
  auto missing = run(spawn_decoder("screen", dir_.path() / "absent.mp4", 30, 0.0, false, options));
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(),
              ::testing::StartsWith("'screen' decoder failed - AVAssetReader: AVAssetReader initialization failed: "
                                    "cannot open, FFmpeg: "));
}

// A reader that reports ready and then answers nothing: the first request
// switches the handle to FFmpeg in software, and the same request is served.
TEST_F(SegmentFetch, SilentReaderSwitchesToSoftwareOnce) {
  auto parked = std::make_shared<std::vector<RequestReceiver>>();
  DecoderStartOptions options{.init_timeout = 5s,
                              .asset_reader = [parked](const std::string&, const std::filesystem::path&, double,
                                                       RequestReceiver rx, ReadySender ready) {
                                parked->push_back(std::move(rx));
                                (void)ready.send(DecoderReady{160, 120, DecoderType::AssetReader});
                              }};
  auto h = start(options);
  ASSERT_TRUE(h);
  ASSERT_TRUE(h->software_fallback);
  // The parked reader never replies: drop its requests at once.
  std::jthread drain([parked] {
    while (auto m = parked->front().recv_blocking()) {
    }
  });
  auto f = run(get_frame_with_timeout(h, 1.0, 200ms, 90, std::nullopt));
  ASSERT_TRUE(f);
  EXPECT_EQ(md5_hex(testing::packed_frame(*f)), truth_[30]);
  const auto* cell = h->software_fallback->decoder.get();
  ASSERT_TRUE(cell && *cell);
  EXPECT_EQ((**cell)->fallback_reason, "AVAssetReader returned no frame");
  auto g = run(get_frame(h, 2.0));
  ASSERT_TRUE(g);
  EXPECT_EQ(md5_hex(testing::packed_frame(*g)), truth_[60]);
  { auto gone = std::move(h); }
}

// A decode failure every third request: with one retry every frame of a
// playback arrives, and it is the exact frame.
TEST_F(SegmentFetch, FailureEveryNthRequestIsRetried) {
  auto h = start();
  ASSERT_TRUE(h);
  auto [tx, proxy] = FlakyProxy::in_front_of(h->sender, [](int k) { return k % 3 == 2; });
  auto flaky = with_sender(h, std::move(tx));
  std::shared_ptr<RecordingSegmentDecoders> decoders(new RecordingSegmentDecoders{flaky, nullptr, 1.5});
  for (std::uint32_t i = 0; i < 90; i += 4) {
    auto frames = run(
        decode_segment_frames_with_retry(decoders, i / 30.0, {}, true, true, false, i, 30, RetryTiming{10ms, 1ms}, i));
    ASSERT_TRUE(frames) << i;
    EXPECT_EQ(md5_hex(testing::packed_frame(*frames->screen_frame)), truth_[i]) << i;
    EXPECT_FALSE(frames->has_camera);
    EXPECT_FALSE(frames->camera_frame);
    EXPECT_DOUBLE_EQ(frames->recording_time, i / 30.0 + 1.5);
  }
}

// Failures on every request: an ordinary frame gives up after two tries,
// an initial one after five and the backtrack; a decoder that answers again
// after a few failures is recovered by backtracking, with the asked frame.
TEST_F(SegmentFetch, InitialFrameRetriesAndBacktracks) {
  auto h = start();
  ASSERT_TRUE(h);
  std::atomic<int> failures_left{1000};
  auto [tx, proxy] = FlakyProxy::in_front_of(h->sender, [&](int) { return failures_left.fetch_sub(1) > 0; });
  auto flaky = with_sender(h, std::move(tx));
  std::shared_ptr<RecordingSegmentDecoders> decoders(new RecordingSegmentDecoders{flaky, flaky, 0.0});
  EXPECT_FALSE(run(decode_segment_frames_with_retry(decoders, 1.0, {}, false, true, false, 30, 30, {10ms, 1ms})));
  EXPECT_FALSE(run(decode_segment_frames_with_retry(decoders, 0.0, {}, false, true, true, 0, 30, {10ms, 1ms})));
  // Five initial attempts fail (screen and camera, ten requests), then the
  // first backtrack candidate primes and the asked frame follows.
  failures_left = 10;
  auto frames =
      run(decode_segment_frames_with_retry(decoders, 1.0, {.camera = 0.5f}, true, true, true, 30, 30, {10ms, 1ms}));
  ASSERT_TRUE(frames);
  EXPECT_EQ(md5_hex(testing::packed_frame(*frames->screen_frame)), truth_[30]);
  ASSERT_TRUE(frames->camera_frame);
  EXPECT_EQ(md5_hex(testing::packed_frame(*frames->camera_frame)), truth_[45]);
  // Without the display only the camera is read.
  auto camera_only = run(get_frames(decoders, 1.0, {}, false, false));
  ASSERT_TRUE(camera_only);
  EXPECT_FALSE(camera_only->screen_frame);
  EXPECT_TRUE(camera_only->has_camera);
}

TEST_F(SegmentFetch, SegmentDecoderStartPair) {
  auto only_screen = run(start_segment_decoders({file_, 30.0, 0.0}, std::nullopt, false));
  ASSERT_TRUE(only_screen.screen);
  ASSERT_TRUE(only_screen.camera);
  EXPECT_EQ(*only_screen.camera, nullptr);
  auto no_rate = run(start_segment_decoders({file_, 30.0, 0.0}, VideoTrackToStart{file_, std::nullopt, 0.0}, false));
  EXPECT_EQ(no_rate.camera.error(), "Camera metadata missing");
  auto broken =
      run(start_segment_decoders({dir_.path() / "absent.mp4", 30.0, 0.0}, VideoTrackToStart{file_, 30.0, 0.0}, false));
  ASSERT_FALSE(broken.screen);
  EXPECT_THAT(broken.screen.error(), ::testing::StartsWith("Screen:'screen' FFmpeg decoder initialization failed: "));
  ASSERT_TRUE(broken.camera);
  EXPECT_NE(*broken.camera, nullptr);
}

// A prefetched result serves only the frame it was started for; the export
// step uses the clip's offsets, or zero without a clip configuration.
TEST_F(SegmentFetch, PrefetchAndExportDecodeStep) {
  auto h = start();
  ASSERT_TRUE(h);
  std::shared_ptr<RecordingSegmentDecoders> decoders(new RecordingSegmentDecoders{h, h, 0.0});
  std::vector<SegmentRecord> segments{{decoders, true}};
  std::vector<ClipConfiguration> clips{{1, {.camera = 1.0f}}};
  EXPECT_EQ(offsets_for_segment(clips, 0).camera, 0.0f);
  clips.push_back({0, {.camera = 1.0f}});
  EXPECT_EQ(offsets_for_segment(clips, 0).camera, 1.0f);

  auto slot = std::make_shared<std::optional<Prefetched>>();
  ExportDecodeRequest ten{.segment_time = 10 / 30.0, .frame_number = 10, .source_frame = 10};
  *slot = Prefetched{run(export_decode_step(segments, clips, ten)), 10, 7};
  ASSERT_TRUE((*slot)->frames);
  EXPECT_EQ(md5_hex(testing::packed_frame(*(*slot)->frames->camera_frame)), truth_[40]);
  ExportDecodeRequest eleven{.segment_time = 11 / 30.0, .frame_number = 11, .source_frame = 11};
  auto next = run(prefetch_aware_decode_step(slot, 7, segments, clips, eleven));
  EXPECT_FALSE(slot->has_value());
  ASSERT_TRUE(next);
  EXPECT_EQ(md5_hex(testing::packed_frame(*next->screen_frame)), truth_[11]);
  *slot = Prefetched{next, 11, 7};
  auto reused = run(prefetch_aware_decode_step(slot, 7, segments, clips, eleven));
  ASSERT_TRUE(reused);
  EXPECT_EQ(reused->screen_frame->data(), next->screen_frame->data());
  EXPECT_FALSE(run(playback_frame_fetch(nullptr, 0.0, {}, false, false)));
  auto played = run(playback_frame_fetch(decoders, 0.5, {}, true, true));
  ASSERT_TRUE(played);
  EXPECT_FALSE(played->camera_frame);
}

TEST(BacktrackCandidates, StepTable) {
  auto c = backtrack_candidates(0.5, 30);
  ASSERT_EQ(c.size(), 5u);
  EXPECT_NEAR(c[0], 0.5 - 1.0 / 30, 1e-12);
  EXPECT_NEAR(c[4], 0.5 - 12.0 / 30, 1e-12);
  EXPECT_EQ(backtrack_candidates(0.1, 30).size(), 2u);  // 4 frames back is negative
  EXPECT_TRUE(backtrack_candidates(0.0, 30).empty());
  EXPECT_TRUE(backtrack_candidates(1.0, 0).empty());
}

}  // namespace
}  // namespace rix::decoder
