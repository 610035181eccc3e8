#include "rix/media_core/muxer_sink.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media_fixture.h"

namespace rix::media_core {
namespace {

// FFmpeg's "framecrc" muxer writes one line per packet (stream, dts, pts,
// duration, size, checksum): what the muxer was handed, in order.
struct Written {
  int stream;
  std::int64_t dts, duration;
  int size;
  friend bool operator==(const Written&, const Written&) = default;
};

std::vector<Written> written(const std::filesystem::path& path) {
  std::vector<Written> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::replace(line.begin(), line.end(), ',', ' ');
    std::istringstream fields(line);
    Written w{};
    std::int64_t pts = 0;
    fields >> w.stream >> w.dts >> pts >> w.duration >> w.size;
    out.push_back(w);
  }
  return out;
}

EncodedPacket packet(int stream, std::int64_t dts, std::int64_t duration, bool provisional, int size = 4) {
  PacketPtr p(av_packet_alloc());
  if (size > 0) av_new_packet(p.get(), size);
  p->stream_index = stream;
  p->dts = p->pts = dts;
  p->duration = duration;
  return EncodedPacket(std::move(p), {1, 1000}, provisional);
}

class MuxerSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    out_ = testing::open_output(path_, "framecrc");
    ASSERT_TRUE(out_);
    for (int i = 0; i < 2; ++i) {
      AVStream* s = avformat_new_stream(out_.get(), nullptr);
      s->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
      s->codecpar->codec_id = AV_CODEC_ID_H264;
      s->codecpar->width = 16;
      s->codecpar->height = 16;
      s->time_base = {1, 1000};
    }
    ASSERT_GE(avformat_write_header(out_.get(), nullptr), 0);
  }
  void close() {
    ASSERT_EQ(av_write_trailer(out_.get()), 0);
    out_.reset();
  }
  testing::TempDir dir_;
  std::filesystem::path path_ = dir_.path() / "packets.txt";
  OutputPtr out_;
};

TEST_F(MuxerSinkTest, HoldsOnePacketPerStreamAndTakesAProvisionalDurationFromTheNextDts) {
  MuxerSink sink(*out_);
  EXPECT_EQ(sink.time_base(1)->den, 1000);
  EXPECT_FALSE(sink.time_base(2));
  ASSERT_TRUE(sink.write(packet(0, 0, 33, true)));
  ASSERT_TRUE(sink.write(packet(1, 0, 20, false)));
  EXPECT_TRUE(sink.holds(0));
  EXPECT_TRUE(sink.holds(1));
  ASSERT_TRUE(sink.write(packet(0, 40, 33, false)));  // the first one is written with 40
  ASSERT_TRUE(sink.write(packet(0, 70, 33, true)));   // this one keeps its 33: it is not provisional
  ASSERT_TRUE(sink.end_stream(0));                    // the last provisional one keeps its estimate
  EXPECT_FALSE(sink.holds(0));
  ASSERT_TRUE(sink.end_stream(1));
  ASSERT_TRUE(sink.end_stream(1));  // nothing left to write
  close();
  // The interleaver orders the streams by time; each stream keeps its order.
  auto got = written(path_);
  std::stable_sort(got.begin(), got.end(), [](const Written& a, const Written& b) { return a.stream < b.stream; });
  EXPECT_EQ(got, (std::vector<Written>{{0, 0, 40, 4}, {0, 40, 33, 4}, {0, 70, 33, 4}, {1, 0, 20, 4}}));
}

TEST_F(MuxerSinkTest, AnEmptyHeldPacketIsRefusedAndTheNewOneDropped) {
  MuxerSink sink(*out_);
  ASSERT_TRUE(sink.write(packet(0, 0, 10, false, 0)));
  auto r = sink.write(packet(0, 10, 10, false));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, AVERROR_INVALIDDATA);
  EXPECT_FALSE(sink.holds(0));
  close();
  EXPECT_TRUE(written(path_).empty());
}

// Timestamps that collapse onto one tick of the file (or step back) reach the
// muxer one tick apart, so that FFmpeg neither refuses nor misorders them.
TEST_F(MuxerSinkTest, DecodeTimestampsRiseStrictlyPerStream) {
  MuxerSink sink(*out_);
  ASSERT_TRUE(sink.write(packet(0, 10, 33, false)));
  ASSERT_TRUE(sink.write(packet(0, 10, 33, false)));  // equal
  ASSERT_TRUE(sink.write(packet(0, 5, 33, false)));   // back
  ASSERT_TRUE(sink.write(packet(0, 50, 33, false)));
  ASSERT_TRUE(sink.write(packet(1, 10, 20, false)));  // another stream has its own order
  ASSERT_TRUE(sink.end_stream(0));
  ASSERT_TRUE(sink.end_stream(1));
  close();
  auto got = written(path_);
  std::stable_sort(got.begin(), got.end(), [](const Written& a, const Written& b) { return a.stream < b.stream; });
  EXPECT_EQ(got,
            (std::vector<Written>{{0, 10, 33, 4}, {0, 11, 33, 4}, {0, 12, 33, 4}, {0, 50, 33, 4}, {1, 10, 20, 4}}));
}

}  // namespace
}  // namespace rix::media_core
