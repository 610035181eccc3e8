// The asset-reader decoder thread's life: readiness, readers opened on
// demand under the permit limit and released when idle, requests whose
// requester has gone, injected read failures, and requesters that race the
// thread (run under the sanitizers).

#include <atomic>
#include <random>

#include <gtest/gtest.h>

#include "reader_fixture.h"
#include "rix/log/capture.h"
#include "rix/test_support/result.h"
#include "thread_fixture.h"

namespace rix::decoder {
namespace {

using namespace rix::decoder::testing;
using namespace std::chrono_literals;
using avassetreader::ReaderPermits;

class ThreadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new rix::testing::TempFolder();
    path_ = make_video(*dir_, "v.mp4", "testsrc2=size=160x120:rate=30:duration=10",
                       "-c:v libx264 -pix_fmt yuv420p -g 30 -bf 2");
    reference_ = framemd5(path_);
  }
  static void TearDownTestSuite() { delete dir_; }
  static inline rix::testing::TempFolder* dir_ = nullptr;
  static inline std::filesystem::path path_;
  static inline std::vector<ReferenceFrame> reference_;
};

TEST_F(ThreadTest, ReadyCarriesTheCodedSize) {
  RunningDecoder decoder(path_, 30.0);
  ASSERT_OK(decoder.ready);
  EXPECT_EQ(decoder.ready->width, 160u);
  EXPECT_EQ(decoder.ready->height, 120u);
  EXPECT_EQ(display(decoder.ready->decoder_type), "AVAssetReader (hardware)");
}

TEST_F(ThreadTest, FileWithoutVideoFailsReadiness) {
  const auto audio = make_video(*dir_, "a.m4a", "sine=duration=1", "-c:a aac");
  RunningDecoder decoder(audio, 30.0);
  EXPECT_THAT(decoder.ready, IsErrorWithText("No video stream found"));
}

TEST_F(ThreadTest, NegativeOrNotANumberTimeIsFrameZero) {
  RunningDecoder decoder(path_, 30.0);
  for (double t : {-1.0, std::nan("")}) {
    auto got = decoder.get(t);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->number, 0u);
    EXPECT_EQ(frame_md5(got->frame), reference_[0].md5);
  }
}

TEST_F(ThreadTest, IdleReleaseReturnsPermitsAndKeepsTheIndex) {
  log::ScopedCapture capture;
  auto permits = std::make_shared<ReaderPermits>(2);
  ReaderOptions options;
  options.permits = permits;
  options.idle_release = 100ms;
  RunningDecoder decoder(path_, 30.0, options);
  ASSERT_TRUE(decoder.get(1.0));
  EXPECT_EQ(permits->available(), 1u);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (permits->available() != 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(permits->available(), 2u);
  auto got = decoder.get(2.0);
  ASSERT_TRUE(got);
  EXPECT_EQ(frame_md5(got->frame), reference_[60].md5);
  decoder.stop();
  EXPECT_EQ(capture->count("Initialized multi-position decoder pool"), 2u);
  EXPECT_EQ(capture->count("Built keyframe index"), 1u);
}

TEST_F(ThreadTest, NoPermitWithinTheWaitDropsTheRequest) {
  log::ScopedCapture capture;
  ReaderOptions options;
  options.permits = std::make_shared<ReaderPermits>(0);
  options.permit_wait = 50ms;
  RunningDecoder decoder(path_, 30.0, options);
  EXPECT_FALSE(decoder.get(1.0));
  decoder.stop();
  auto e = capture->find("Failed to initialize video reader on demand");
  ASSERT_TRUE(e);
  EXPECT_EQ(std::get<std::string>(*e->field("error")), "Timed out waiting for an available video reader");
}

TEST_F(ThreadTest, RequestWhoseRequesterHasGoneCausesNoDecoding) {
  log::ScopedCapture capture;
  RunningDecoder decoder(path_, 30.0);
  {
    auto [reply, rx] = rt::oneshot<FrameReply>();
    { auto drop = std::move(rx); }
    (void)decoder.sender().send_blocking(GetFrame{1.0, 0, std::move(reply), std::nullopt});
  }
  decoder.stop();
  EXPECT_EQ(capture->count("Initialized multi-position decoder pool"), 0u);
}

TEST_F(ThreadTest, ReadFailureEveryNthReadStillGivesExactFrames) {
  log::ScopedCapture capture;
  auto reads = std::make_shared<std::atomic<int>>(0);
  auto faults = std::make_shared<video_decode::ReaderFaults>();
  faults->on_read = [reads]() -> std::optional<std::string> {
    if (++*reads % 7 == 0) return "injected read failure";
    return std::nullopt;
  };
  ReaderOptions options;
  options.faults = faults;
  RunningDecoder decoder(path_, 30.0, options);
  std::mt19937 rng(5);
  std::uniform_int_distribution<std::size_t> pick(0, reference_.size() - 1);
  for (int i = 0; i < 60; ++i) {
    const std::size_t f = pick(rng);
    auto got = decoder.get(reference_[f].time);
    ASSERT_TRUE(got) << f;
    ASSERT_EQ(frame_md5(got->frame), reference_[f].md5) << f;
  }
  EXPECT_GT(capture->count("Failed to read frame, skipping"), 0u);
}

TEST_F(ThreadTest, PersistentReadFailureEndsThePassWithoutAFrame) {
  log::ScopedCapture capture;
  auto faults = std::make_shared<video_decode::ReaderFaults>();
  faults->on_read = []() -> std::optional<std::string> { return "read / Input/output error"; };
  ReaderOptions options;
  options.faults = faults;
  RunningDecoder decoder(path_, 30.0, options);
  // Each request is answered (with no frame) instead of the pass looping.
  for (int i = 0; i < 3; ++i) {
    auto rx = decoder.send(1.0 + i);
    auto got = rx.recv_blocking_for(10s);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), rt::OneshotError::Closed);
  }
  decoder.stop();
  EXPECT_GE(capture->count("Giving up on reader after repeated read errors"), 3u);
}

TEST_F(ThreadTest, ConcurrentRequestersAndDroppedRepliesRaceTheThread) {
  RunningDecoder decoder(path_, 30.0);
  ASSERT_OK(decoder.ready);
  std::vector<std::thread> requesters;
  std::atomic<int> wrong{0};
  for (int id = 0; id < 4; ++id) {
    requesters.emplace_back([&, id, tx = decoder.sender()] {
      std::mt19937 rng(static_cast<unsigned>(id));
      std::uniform_int_distribution<std::uint32_t> pick(0, 299);
      for (int i = 0; i < 40; ++i) {
        const std::uint32_t f = pick(rng);
        auto [reply, rx] = rt::oneshot<FrameReply>();
        (void)tx.send_blocking(GetFrame{f / 30.0, 0, std::move(reply), std::nullopt});
        if (i % 3 == 0) continue;  // the requester gives up at once
        auto got = rx.recv_blocking_for(20s);
        if (!got || got->second != f) ++wrong;
      }
    });
  }
  for (auto& t : requesters) t.join();
  EXPECT_EQ(wrong.load(), 0);
  decoder.stop();  // every sender gone: the thread ends
}

TEST_F(ThreadTest, DetachedSpawnEndsWhenSendersAreDropped) {
  auto [tx, rx] = rt::unbounded_channel<VideoDecoderMessage>();
  auto [ready_tx, ready_rx] = rt::oneshot<std::expected<DecoderReady, std::string>>();
  auto permits = std::make_shared<ReaderPermits>(1);
  ReaderOptions options;
  options.permits = permits;
  // Through the spawner the decoder start plugs in.
  avassetreader::asset_reader_spawner(options)("screen", path_, 30.0, std::move(rx), std::move(ready_tx));
  auto ready = ready_rx.recv_blocking_for(30s);
  ASSERT_TRUE(ready && ready->has_value());
  auto [reply, reply_rx] = rt::oneshot<FrameReply>();
  (void)tx.send_blocking(GetFrame{0.5, 0, std::move(reply), std::nullopt});
  ASSERT_TRUE(reply_rx.recv_blocking_for(20s));
  { auto drop = std::move(tx); }
  // The thread ends and drops its readers: the permit comes back.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (permits->available() != 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(permits->available(), 1u);
}

}  // namespace
}  // namespace rix::decoder
