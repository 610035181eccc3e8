// g++ 12 reports values moved through the one-shot and channel receives as
// maybe uninitialised (a false positive of its expected<> flow analysis).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "rix/decoder/ffmpeg_decoder_thread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>

#include "decode_fixture.h"
#include "rix/decoder/frame_conversion.h"
#include "rix/test_support/result.h"
#include "rix/test_support/temp_folder.h"

namespace rix::decoder {
namespace {

using namespace std::chrono_literals;
using testing::md5_hex;
using testing::run_ffmpeg;

// Every frame of a file, decoded in sequence (the decoder matches the ffmpeg
// program frame for frame), as (time in seconds, digest of its bytes).
std::vector<std::pair<double, std::string>> ground_truth(const std::filesystem::path& file) {
  std::vector<std::pair<double, std::string>> out;
  auto d = FFmpegDecoder::open(file);
  EXPECT_TRUE(d);
  if (!d) return out;
  const std::int64_t start = d->start_time() == AV_NOPTS_VALUE ? 0 : d->start_time();
  FrameConverter converter;
  while (auto f = d->next_frame()) {
    if (!*f) break;
    const double t = static_cast<double>((**f)->pts - start) * av_q2d(d->time_base());
    out.emplace_back(t, md5_hex(testing::packed_frame(*convert_frame(***f, converter))));
  }
  return out;
}

// The digest of the frame shown at t: the last frame whose number is at most
// the number of t.
std::string expected_at(const std::vector<std::pair<double, std::string>>& truth, double t, double fps) {
  const std::uint32_t f = frame_at_time(t, fps);
  std::string best = truth.front().second;
  for (const auto& [pts, md5] : truth)
    if (frame_at_pts_seconds(pts, fps) <= f) best = md5;
  return best;
}

struct Decoder {
  RequestSender requests;
  Result<DecoderReady, std::string> ready;

  static Decoder start(FfmpegDecoderConfig config) {
    auto [tx, rx] = rt::unbounded_channel<VideoDecoderMessage>();
    auto [ready_tx, ready_rx] = rt::oneshot<Result<DecoderReady, std::string>>();
    EXPECT_TRUE(spawn_ffmpeg_decoder(std::move(config), std::move(rx), std::move(ready_tx)));
    auto r = ready_rx.recv_blocking_for(20s);
    Decoder d{std::move(tx), r ? std::move(*r) : std::unexpected(std::string("no ready value"))};
    return d;
  }

  std::optional<FrameReply> get(double t, std::optional<std::uint32_t> index = std::nullopt) {
    auto [tx, rx] = rt::oneshot<FrameReply>();
    if (!requests.try_send(GetFrame{t, 0, std::move(tx), index})) return std::nullopt;
    auto r = rx.recv_blocking_for(20s);
    if (!r) return std::nullopt;
    return std::move(*r);
  }
};

struct ExactCase {
  const char* name;
  const char* source_and_filter;  // ffmpeg arguments before the encoder
  double fps;
};

class ExactFrames : public ::testing::TestWithParam<ExactCase> {};

// 100 exact frame times and 100 random times, in random order (seeks both
// ways), then a scrub back and forth: each answer is the frame shown then.
TEST_P(ExactFrames, RandomTimesAndScrubGiveTheFrameShown) {
  const ExactCase& c = GetParam();
  rix::testing::TempFolder dir;
  const auto file = dir.path() / "v.mp4";
  ASSERT_TRUE(run_ffmpeg(fmt::format("{} -c:v libx264 -preset ultrafast -g 24 -bf 2 -pix_fmt yuv420p \"{}\"",
                                     c.source_and_filter, file.string())));
  const auto truth = ground_truth(file);
  ASSERT_GT(truth.size(), 100u);
  auto d = Decoder::start({.name = "screen", .input = file, .fps = c.fps, .read_ahead = 0});
  ASSERT_OK(d.ready);
  EXPECT_EQ(d.ready->decoder_type, DecoderType::FfmpegSoftware);

  std::mt19937 rng(17);
  const double duration = truth.back().first + 1.0 / c.fps;
  std::vector<double> times;
  std::uniform_int_distribution<std::size_t> pick(0, truth.size() - 1);
  for (int i = 0; i < 100; ++i) times.push_back(truth[pick(rng)].first);
  std::uniform_real_distribution<double> any(0.0, duration);
  for (int i = 0; i < 100; ++i) times.push_back(any(rng));
  std::shuffle(times.begin(), times.end(), rng);
  times.push_back(truth.back().first);  // the last frame is there
  for (double t = 2.0; t < 3.0; t += 0.37) times.push_back(t);
  for (double t = 3.0; t > 2.0; t -= 0.29) times.push_back(t);
  for (const double t : times) {
    auto reply = d.get(t);
    ASSERT_TRUE(reply) << "no answer at " << t;
    EXPECT_EQ(md5_hex(testing::packed_frame(reply->first)), expected_at(truth, t, c.fps)) << "time " << t;
  }
  // A caller that knows the index gets that frame.
  auto last = d.get(0.0, frame_at_pts_seconds(truth.back().first, c.fps));
  ASSERT_TRUE(last);
  EXPECT_EQ(md5_hex(testing::packed_frame(last->first)), truth.back().second);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, ExactFrames,
    ::testing::Values(ExactCase{"fps30", "-f lavfi -i testsrc2=size=160x120:rate=30 -t 8", 30.0},
                      ExactCase{"fps29_97", "-f lavfi -i testsrc2=size=160x120:rate=30000/1001 -t 8", 30000.0 / 1001},
                      ExactCase{"vfr_gaps",
                                "-f lavfi -i testsrc2=size=160x120:rate=30 -t 8 -vf "
                                "\"select='not(between(n\\,20\\,27))*not(between(n\\,100\\,103))*not(between(n\\,"
                                "150\\,190))'\" -fps_mode vfr -video_track_timescale 30",
                                30.0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Frames whose bytes cannot be decoded: not ready, with the reason.
TEST(DecoderThread, NoDecodableFrameFailsReadiness) {
  rix::testing::TempFolder dir;
  const auto file = dir.path() / "broken.mp4";
  ASSERT_TRUE(run_ffmpeg(fmt::format(
      "-f lavfi -i testsrc2=size=160x120:rate=30 -t 1 -c:v libx264 -movflags +faststart \"{}\"", file.string())));
  // Zero every byte of the media data.
  std::string bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const auto mdat = bytes.find("mdat");
  ASSERT_NE(mdat, std::string::npos);
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(mdat + 4), bytes.end(), '\0');
  std::ofstream(file, std::ios::binary) << bytes;

  auto d = Decoder::start({.name = "screen", .input = file, .fps = 30});
  ASSERT_FALSE(d.ready);
  EXPECT_EQ(d.ready.error(), "Video contains no decodable frames");
}

TEST(DecoderThread, ClosingEveryRequestSenderEndsTheThread) {
  rix::testing::TempFolder dir;
  const auto file = dir.path() / "v.mp4";
  ASSERT_TRUE(
      run_ffmpeg(fmt::format("-f lavfi -i testsrc2=size=160x120:rate=30 -t 1 -c:v libx264 \"{}\"", file.string())));
  auto control = ManagedVideoControl::create();
  auto [tx, rx] = rt::unbounded_channel<VideoDecoderMessage>();
  auto [ready_tx, ready_rx] = rt::oneshot<Result<DecoderReady, std::string>>();
  auto source = media_core::relocatable_source::RelocatableSource::create(dir.path());
  ASSERT_TRUE(source);
  ASSERT_TRUE(spawn_ffmpeg_decoder({.name = "screen", .input = file, .fps = 30, .control = control}, std::move(rx),
                                   std::move(ready_tx)));
  ASSERT_TRUE(ready_rx.recv_blocking_for(20s));
  { auto gone = std::move(tx); }
  control->join();
  EXPECT_EQ(control->status().exit, ManagedVideoError::of(ManagedVideoError::Kind::WorkerExited));
}

// Cancelling from other threads while requests are in flight: the thread
// ends, every requester gets an answer or a closed reply, and the control
// keeps the one failure.
TEST(DecoderThread, CancelRaceWithRequests) {
  rix::testing::TempFolder dir;
  const auto file = dir.path() / "v.mp4";
  ASSERT_TRUE(
      run_ffmpeg(fmt::format("-f lavfi -i testsrc2=size=160x120:rate=30 -t 4 -c:v libx264 \"{}\"", file.string())));
  for (int round = 0; round < 4; ++round) {
    auto control = ManagedVideoControl::create();
    auto [tx, rx] = rt::unbounded_channel<VideoDecoderMessage>();
    auto [ready_tx, ready_rx] = rt::oneshot<Result<DecoderReady, std::string>>();
    ASSERT_TRUE(spawn_ffmpeg_decoder({.name = "screen", .input = file, .fps = 30, .control = control}, std::move(rx),
                                     std::move(ready_tx)));
    ASSERT_TRUE(ready_rx.recv_blocking_for(20s));
    ManagedVideoStopHandle stop(tx, control);
    std::vector<std::jthread> requesters;
    std::atomic<int> answered{0}, closed{0};
    for (int i = 0; i < 3; ++i)
      requesters.emplace_back([&, i] {
        for (int k = 0; k < 20; ++k) {
          auto [rtx, rrx] = rt::oneshot<FrameReply>();
          if (!tx.try_send(GetFrame{(k * 7 + i) % 120 / 30.0, 0, std::move(rtx), std::nullopt})) return;
          auto r = rrx.recv_blocking_for(20s);
          (r ? answered : closed).fetch_add(1);
        }
      });
    std::jthread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(round * 5));
      stop.cancel();
      stop.cancel();
    });
    canceller.join();
    requesters.clear();
    control->join();
    EXPECT_EQ(control->failure(), ManagedVideoError::of(ManagedVideoError::Kind::Cancelled));
    EXPECT_EQ(control->status().exit, control->failure());
    EXPECT_TRUE(control->is_cancelled());
  }
}

TEST(ManagedControl, FirstFailureWinsAcrossThreads) {
  auto control = ManagedVideoControl::create();
  auto watcher = control->subscribe();
  std::vector<ManagedVideoError> seen(2, ManagedVideoError::of(ManagedVideoError::Kind::NotInitialized));
  {
    std::jthread a([&] { seen[0] = control->fail(ManagedVideoError::decode_failed("x")); });
    std::jthread b([&] { seen[1] = control->fail(ManagedVideoError::seek_failed("y")); });
  }
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(watcher.version(), 1u);
  // A later cancel keeps the failure in force.
  auto [tx, rx] = rt::unbounded_channel<VideoDecoderMessage>();
  ManagedVideoStopHandle(tx, control).cancel();
  EXPECT_EQ(control->failure(), seen[0]);
  EXPECT_TRUE(control->is_cancelled());
  control->joined(false);
  EXPECT_EQ(control->status().exit, seen[0]);
  EXPECT_EQ(ManagedVideoError::decode_failed("boom").display(), "Managed video decode failed: boom");
  EXPECT_EQ(ManagedVideoError::of(ManagedVideoError::Kind::NoDecodableFrames).display(),
            "Managed video contains no decodable frames");
}

TEST(ManagedControl, DroppedReadinessGuardCancels) {
  auto control = ManagedVideoControl::create();
  auto [tx, rx] = rt::unbounded_channel<VideoDecoderMessage>();
  { CancelManagedReadiness guard(ManagedVideoStopHandle(tx, control)); }
  EXPECT_TRUE(control->is_cancelled());
  EXPECT_TRUE(rx.try_recv().has_value());  // the wake-up request
  auto other = ManagedVideoControl::create();
  {
    CancelManagedReadiness guard(ManagedVideoStopHandle(tx, other));
    (void)guard.take();
  }
  EXPECT_FALSE(other->is_cancelled());
  // A stop after the thread is gone drops its wake-up silently.
  { auto gone = std::move(rx); }
  ManagedVideoStopHandle(tx, other).cancel();
  EXPECT_EQ(other->failure(), ManagedVideoError::of(ManagedVideoError::Kind::Cancelled));
}

}  // namespace
}  // namespace rix::decoder
