// The client sink between a real H.264 encode and the muxer child's own work
// (run in process): what the encoder hands over comes out of the child's
// folder as frames that decode.

#include "rix/muxer_protocol/client_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "media_fixture.h"
#include "muxer_fixture.h"
#include "rix/base/fd.h"
#include "rix/enc_ffmpeg/video/h264_packet.h"
#include "rix/muxer_protocol/muxer.h"
#include "rix/test_support/result.h"

namespace rix::muxer_protocol {
namespace {

namespace fs = std::filesystem;
using media_core::PacketPtr;
using media_core::testing::make_video_frame;
using media_core::testing::read_back;
using media_core::testing::TempDir;
using timestamp::Duration;

enc_ffmpeg::video::h264_packet::H264PacketEncoder standalone_encoder() {
  enc_ffmpeg::video::h264::H264EncoderBuilder b;
  b.with_input({AV_PIX_FMT_YUV420P, 320, 240, {1, 30}, {30, 1}})
      .with_bpp(0.1F)
      .with_preset(enc_ffmpeg::video::h264::H264Preset::Ultrafast)
      .with_encoders({"libx264"});
  auto enc = b.build_standalone();
  EXPECT_OK(enc);
  return std::move(*enc);
}

using testing::config_of;
using testing::joined;

TEST(MuxerClientSink, EncoderPacketsBecomeTheChildsSegments) {
  TempDir dir;
  const fs::path folder = dir.path() / "out";
  auto enc = standalone_encoder();
  VectorSink bytes;
  MuxerClientSink sink(bytes);
  ASSERT_TRUE(sink.add_stream(config_of(enc)));
  ASSERT_TRUE(sink.set_layout({folder.string(), "init.mp4", "segment_$Number%03d$.m4s"}));
  EXPECT_EQ(sink.time_base(0)->den, 30);  // the encoder's own: nothing to rescale
  EXPECT_FALSE(sink.time_base(1));
  constexpr int kFrames = 75;
  for (int i = 0; i < kFrames; ++i) {
    auto f = make_video_frame(AV_PIX_FMT_YUV420P, 320, 240, i);
    ASSERT_TRUE(enc.encode(f.get(), Duration::from_nanos(static_cast<std::uint64_t>(i) * 1'000'000'000 / 30), sink));
  }
  ASSERT_TRUE(enc.encode(nullptr, enc_ffmpeg::kNoTimestamp, sink));
  ASSERT_TRUE(sink.finish());
  EXPECT_FALSE(sink.last_error());

  SpanSource stream(bytes.bytes);
  ASSERT_EQ(run_muxer(stream), kExitOk);
  const auto decoded = read_back(joined(folder));
  ASSERT_EQ(decoded.size(), 1u);
  EXPECT_EQ(decoded[0].codec, "h264");
  EXPECT_EQ(decoded[0].frame_pts.size(), static_cast<std::size_t>(kFrames));
  EXPECT_TRUE(std::is_sorted(decoded[0].frame_pts.begin(), decoded[0].frame_pts.end()));
}

TEST(MuxerClientSink, ABrokenPipeIsTheEncodersErrorAndIsKept) {
  std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  FdSink pipe(write_end.get());
  MuxerClientSink sink(pipe);
  auto enc = standalone_encoder();
  ASSERT_TRUE(sink.add_stream(config_of(enc)));
  read_end.reset();  // the child is gone

  std::optional<enc_ffmpeg::video::h264::QueueFrameError> failed;
  for (int i = 0; i < 10 && !failed; ++i) {
    auto f = make_video_frame(AV_PIX_FMT_YUV420P, 320, 240, i);
    if (auto r = enc.encode(f.get(), Duration::from_millis(static_cast<std::uint64_t>(i * 33)), sink); !r)
      failed = r.error();
  }
  if (!failed) {
    auto r = enc.encode(nullptr, enc_ffmpeg::kNoTimestamp, sink);
    ASSERT_FALSE(r);
    failed = r.error();
  }
  EXPECT_EQ(failed->display(), "Encode: Broken pipe");
  ASSERT_TRUE(sink.last_error());
  ASSERT_TRUE(sink.last_error()->as<ProtocolError::Io>());
  EXPECT_EQ(sink.last_error()->as<ProtocolError::Io>()->errnum, EPIPE);

  // A packet of a stream never announced is refused before anything is sent.
  PacketPtr p(av_packet_alloc());
  p->stream_index = 1;
  EXPECT_EQ(sink.write(media_core::EncodedPacket(std::move(p), {1, 30})).error().code, AVERROR_STREAM_NOT_FOUND);
}

}  // namespace
}  // namespace rix::muxer_protocol
