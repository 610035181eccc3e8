// The screen-to-MP4 shape with real FFmpeg: generated frames through the
// pipeline's video timing into libx264 and FFmpeg's MP4 muxer, checked with
// ffprobe. (The recording's own MP4 muxers live elsewhere; this fixture
// muxer is the smallest real one.)
#include <gtest/gtest.h>

#include <cstdio>

#include "rix/enc_ffmpeg/mux/mp4.h"
#include "rix/test_support/result.h"
#include "rix/test_support/temp_folder.h"
#include "synthetic.h"

namespace rix::recording {
namespace {

using namespace std::chrono_literals;
using testing::GeneratedVideoConfig;
using testing::GeneratedVideoSource;

class Mp4FixtureMuxer {
 public:
  struct Config {};
  static asio::awaitable<Result<Mp4FixtureMuxer>> setup(Config, std::filesystem::path path,
                                                        std::optional<media_info::VideoInfo> video,
                                                        std::optional<media_info::AudioInfo>, PauseFlag, TaskPool&) {
    if (!video) co_return std::unexpected(Error("Invariant: No video source provided"));
    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, "mp4", path.c_str()) < 0) co_return fail("output");
    media_core::OutputPtr out(raw);
    if (avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) co_return fail("avio_open");
    enc_ffmpeg::video::h264::H264EncoderBuilder b;
    b.with_input(*video)
        .with_bpp(0.1F)
        .with_preset(enc_ffmpeg::video::h264::H264Preset::Ultrafast)
        .with_encoders({"libx264"});
    auto encoder = b.build(*out);
    if (!encoder) co_return fail("encoder");
    if (avformat_write_header(out.get(), nullptr) < 0) co_return fail("header");
    co_return Mp4FixtureMuxer(
        std::make_unique<enc_ffmpeg::mux::mp4::MP4File>(std::move(*encoder), std::move(out), nullptr));
  }
  void set_health_sender(HealthSender) {}
  void stop() {}
  Result<Status> finish(timestamp::Duration) {
    if (std::exchange(finished_, true)) return Status();
    auto r = file_->finish();
    if (!r) return fail(r.error().display());
    if (!r->video) return fail(r->video.error().display());
    return Status();
  }
  Status send_video_frame(media_frame::Frame frame, timestamp::Duration ts) {
    media_info::FramePtr f(av_frame_clone(frame.av()));
    auto r = file_->queue_video_frame(std::move(f), ts);
    if (!r) return fail(r.error().display());
    return {};
  }

 private:
  explicit Mp4FixtureMuxer(std::unique_ptr<enc_ffmpeg::mux::mp4::MP4File> file) : file_(std::move(file)) {}
  std::unique_ptr<enc_ffmpeg::mux::mp4::MP4File> file_;
  bool finished_ = false;
};

std::vector<std::string> probe_lines(const std::filesystem::path& file, const std::string& entries) {
  const auto cmd = "ffprobe -v error -select_streams v:0 -show_entries " + entries +
                   " -of default=noprint_wrappers=1:nokey=1 '" + file.string() + "'";
  std::vector<std::string> lines;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) {
      std::string line(buf);
      while (!line.empty() && line.back() == '\n') line.pop_back();
      lines.push_back(line);
    }
    ::pclose(p);
  }
  return lines;
}

class Mp4Pipeline : public ::testing::Test {
 protected:
  Result<StopOutcome> record(const std::filesystem::path& out, GeneratedVideoConfig video,
                             std::chrono::milliseconds length) {
    auto built = rt_.handle().block_on(
        finish_build<GeneratedVideoSource, Mp4FixtureMuxer>(OutputPipeline::builder(out), {}, video));
    if (!built || !*built) return std::unexpected(Error("build failed"));
    std::this_thread::sleep_for(length);
    auto stopped = rt_.handle().block_on(OutputPipeline::stop_with_outcome(std::move(**built)));
    if (!stopped) return std::unexpected(Error("stop task failed"));
    return std::move(*stopped);
  }
  rt::Runtime rt_;
  rix::testing::TempFolder dir_;
};

TEST_F(Mp4Pipeline, PlayableWithIncreasingDts) {
  const auto out = dir_ / "screen.mp4";
  GeneratedVideoConfig video;
  video.width = 320;
  video.height = 240;
  auto outcome = record(out, video, 2500ms);
  ASSERT_OK(outcome);
  const auto dts = probe_lines(out, "packet=dts");
  ASSERT_GE(dts.size(), 60u);
  for (std::size_t i = 1; i < dts.size(); ++i) ASSERT_GT(std::stoll(dts[i]), std::stoll(dts[i - 1])) << i;
  const auto duration = probe_lines(out, "stream=duration");
  ASSERT_FALSE(duration.empty());
  EXPECT_NEAR(std::stod(duration[0]), 2.5, 0.2);
  EXPECT_EQ(static_cast<std::uint64_t>(dts.size()), outcome->video_frame_count);
}

TEST_F(Mp4Pipeline, FramesBunchedAfterAStallStillMux) {
  const auto out = dir_ / "stall.mp4";
  GeneratedVideoConfig video;
  video.width = 320;
  video.height = 240;
  video.burst_after = 30;
  video.stall = 600ms;
  video.burst = 12;
  auto outcome = record(out, video, 3000ms);
  ASSERT_OK(outcome);  // without strictly increasing DTS, FFmpeg refuses the packets (EINVAL)
  const auto dts = probe_lines(out, "packet=dts");
  ASSERT_GE(dts.size(), 70u);
  for (std::size_t i = 1; i < dts.size(); ++i) ASSERT_GT(std::stoll(dts[i]), std::stoll(dts[i - 1])) << i;
}

}  // namespace
}  // namespace rix::recording
