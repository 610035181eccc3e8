#include <array>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "rix/muxer_protocol/reader.h"
#include "rix/muxer_protocol/writer.h"
#include "rix/test_support/result.h"

namespace mp = rix::muxer_protocol;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes frame_of(const mp::MuxerMessage& m) {
  mp::VectorSink sink;
  auto r = mp::write_message(sink, m);
  EXPECT_OK(r);
  return sink.bytes;
}

std::uint32_t crc_of(const Bytes& b) {
  return static_cast<std::uint32_t>(::crc32(0, b.data(), static_cast<uInt>(b.size())));
}

std::uint32_t le32(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

mp::VideoConfig sample_video() {
  return {"libx264", 1920, 1080, 30000, 1001, 1, 90000, {0x01, 0x64, 0x00, 0x1f}, 2500};
}

mp::ProtocolError read_error(const Bytes& stream) {
  mp::SpanSource src(stream);
  mp::FrameReader reader(src);
  for (;;) {
    auto r = reader.next();
    if (!r) return r.error();
    if (!*r) {
      ADD_FAILURE() << "stream read without error";
      return mp::ProtocolError::InvalidEncoding{"none"};
    }
  }
}

}  // namespace

TEST(MuxerProtocolWriter, FinishFrameIsTheSixteenBytesOfTheHeader) {
  const Bytes frame = frame_of(mp::Finish{});
  const Bytes crc_input = {0x40, 0, 0, 0, 0};
  const std::uint32_t crc = crc_of(crc_input);
  const Bytes expected = {'P',
                          'X',
                          'M',
                          'R',
                          0x01,
                          0x00,
                          0x40,
                          0x00,
                          0,
                          0,
                          0,
                          0,
                          static_cast<std::uint8_t>(crc),
                          static_cast<std::uint8_t>(crc >> 8),
                          static_cast<std::uint8_t>(crc >> 16),
                          static_cast<std::uint8_t>(crc >> 24)};
  EXPECT_EQ(frame, expected);
}

TEST(MuxerProtocolWriter, EmptyPacketHasTheFixedPartOnly) {
  mp::Packet p;
  p.flags = mp::kKeyframeFlag;
  p.pts = -5;
  p.dts = 7;
  p.duration = 3;
  const Bytes frame = frame_of(p);
  ASSERT_EQ(frame.size(), mp::kHeaderSize + 32);
  EXPECT_EQ(le32(frame, 8), 32u);
  EXPECT_EQ(le32(frame, 16 + 28), 0u);  // data length
  Bytes covered = {0x30, 32, 0, 0, 0};
  covered.insert(covered.end(), frame.begin() + 16, frame.end());
  EXPECT_EQ(le32(frame, 12), crc_of(covered));
  EXPECT_EQ(frame[16 + 1], 1);
  EXPECT_EQ(frame[16 + 4], 0xFB);  // pts -5, little-endian two's complement
  EXPECT_EQ(frame[16 + 11], 0xFF);
}

TEST(MuxerProtocolWriter, PayloadLimit) {
  const Bytes max(mp::kMaxPayload, 0xAB);
  mp::VectorSink ok;
  const std::array<std::span<const std::uint8_t>, 1> one = {std::span<const std::uint8_t>(max)};
  ASSERT_TRUE(mp::write_frame(ok, 0x41, one));
  EXPECT_EQ(ok.bytes.size(), mp::kHeaderSize + mp::kMaxPayload);

  const Bytes over(mp::kMaxPayload + 1, 0);
  mp::VectorSink sink;
  const std::array<std::span<const std::uint8_t>, 1> big = {std::span<const std::uint8_t>(over)};
  auto r = mp::write_frame(sink, 0x41, big);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "payload size 16777217 exceeds maximum 16777216");
  EXPECT_TRUE(sink.bytes.empty());

  mp::Packet p;
  p.data = std::span<const std::uint8_t>(over.data(), mp::kMaxPacketData + 1);
  r = mp::write_message(sink, p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "payload size 16777217 exceeds maximum 16777216");
  EXPECT_TRUE(sink.bytes.empty());

  // 4 GiB of data is refused on its size alone; the bytes are never touched.
  p.data = std::span<const std::uint8_t>(over.data(), std::size_t{1} << 32);
  r = mp::write_message(sink, p);
  ASSERT_FALSE(r);
  const auto* too_large = r.error().as<mp::ProtocolError::PayloadTooLarge>();
  ASSERT_NE(too_large, nullptr);
  EXPECT_EQ(too_large->size, 4294967295u);
  EXPECT_EQ(too_large->maximum, 16777216u);
  EXPECT_TRUE(sink.bytes.empty());
}

TEST(MuxerProtocolWriter, PiecesGiveTheSameFrameAsOneBody) {
  const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  mp::Packet p{0, 1, 100, 90, 10, data};
  const Bytes framed = frame_of(p);
  const Bytes body = mp::encode_body(p);
  mp::VectorSink sink;
  const std::array<std::span<const std::uint8_t>, 1> one = {std::span<const std::uint8_t>(body)};
  ASSERT_TRUE(mp::write_frame(sink, 0x30, one));
  EXPECT_EQ(sink.bytes, framed);
  const std::array<std::span<const std::uint8_t>, 3> three = {
      std::span(body).subspan(0, 5), std::span(body).subspan(5, 30), std::span(body).subspan(35)};
  mp::VectorSink split;
  ASSERT_TRUE(mp::write_frame(split, 0x30, three));
  EXPECT_EQ(split.bytes, framed);
}

TEST(MuxerProtocolWriter, ChecksumCoversKindLengthAndPayloadOnly) {
  const Bytes payload = {9, 8, 7};
  const std::array<std::span<const std::uint8_t>, 1> pieces = {std::span<const std::uint8_t>(payload)};
  const std::uint32_t base = mp::frame_checksum(0x41, 3, pieces);
  EXPECT_NE(mp::frame_checksum(0x40, 3, pieces), base);
  EXPECT_NE(mp::frame_checksum(0x41, 4, pieces), base);
  for (std::size_t i = 0; i < payload.size(); ++i) {
    Bytes changed = payload;
    changed[i] ^= 0x01;
    const std::array<std::span<const std::uint8_t>, 1> c = {std::span<const std::uint8_t>(changed)};
    EXPECT_NE(mp::frame_checksum(0x41, 3, c), base) << i;
  }
  // Version and reserved byte are outside the checksum: a reader still
  // accepts a frame whose reserved byte changed.
  Bytes frame = frame_of(mp::Extension{payload});
  frame[7] = 0x5A;
  mp::SpanSource src(frame);
  mp::FrameReader reader(src);
  auto r = reader.next();
  ASSERT_OK(r);
  EXPECT_EQ(std::get<mp::Extension>(**r).data, payload);
}

TEST(MuxerProtocolWriter, CodecNamesAndSegmentDurations) {
  for (const char* hw : {"h264_videotoolbox", "h264_nvenc", "h264_qsv", "h264_amf", "h264_mf"})
    EXPECT_EQ(mp::wire_codec_name(hw), "libx264") << hw;
  EXPECT_EQ(mp::wire_codec_name("libx264"), "libx264");
  EXPECT_EQ(mp::wire_codec_name("h264_vaapi"), "h264_vaapi");
  EXPECT_EQ(mp::segment_duration_millis(2, 500'000'000), 2500u);
  EXPECT_EQ(mp::segment_duration_millis(0, 999'999), 0u);
  EXPECT_EQ(mp::segment_duration_millis(50ull * 86400, 0), 4294967295u);
  EXPECT_EQ(mp::segment_duration_millis(~0ull, 999'999'999), 4294967295u);
}

TEST(MuxerProtocolReader, EveryKindRoundTrips) {
  const Bytes data = {0, 0, 0, 1, 0x65, 0x88};
  const mp::AudioConfig audio{"aac", 48000, 2, "fltp", 1, 48000, {0x11, 0x90}};
  const mp::OutputLayout layout{"/tmp/out é", "init.mp4", "segment_$Number%03d$.m4s"};
  Bytes stream;
  for (const mp::MuxerMessage& m : std::vector<mp::MuxerMessage>{
           sample_video(), audio, layout, mp::Packet{0, 1, 3003, 0, 3003, data}, mp::Extension{{1, 2}}, mp::Finish{}}) {
    const Bytes f = frame_of(m);
    stream.insert(stream.end(), f.begin(), f.end());
  }
  mp::SpanSource src(stream);
  mp::FrameReader reader(src);
  std::vector<mp::Kind> kinds;
  for (;;) {
    auto r = reader.next();
    ASSERT_OK(r);
    if (!*r) break;
    const auto& m = **r;
    kinds.push_back(mp::kind_of(m));
    if (auto* v = std::get_if<mp::VideoConfig>(&m)) {
      EXPECT_EQ(*v, sample_video());
    }
    if (auto* a = std::get_if<mp::AudioConfig>(&m)) {
      EXPECT_EQ(*a, audio);
    }
    if (auto* l = std::get_if<mp::OutputLayout>(&m)) {
      EXPECT_EQ(*l, layout);
    }
    if (auto* p = std::get_if<mp::Packet>(&m)) {
      EXPECT_EQ(Bytes(p->data.begin(), p->data.end()), data);
      EXPECT_TRUE(p->keyframe());
      EXPECT_EQ(p->pts, 3003);
      EXPECT_EQ(p->duration, 3003);
    }
  }
  EXPECT_EQ(kinds, (std::vector<mp::Kind>{mp::Kind::VideoConfig, mp::Kind::AudioConfig, mp::Kind::OutputLayout,
                                          mp::Kind::Packet, mp::Kind::Extension, mp::Kind::Finish}));
  EXPECT_EQ(reader.frames_read(), 6u);
}

TEST(MuxerProtocolReader, RefusesBrokenFrames) {
  const Bytes good = frame_of(sample_video());
  auto with = [&](std::size_t at, std::uint8_t v) {
    Bytes b = good;
    b[at] = v;
    return b;
  };
  auto resealed = [&](Bytes b) {  // fix the checksum after changing the payload
    const std::uint32_t len = le32(b, 8);
    const std::array<std::span<const std::uint8_t>, 1> p = {std::span<const std::uint8_t>(b).subspan(16)};
    const std::uint32_t crc = mp::frame_checksum(b[6], len, p);
    for (std::size_t i = 0; i < 4; ++i) b[12 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    return b;
  };
  Bytes huge = good;
  huge[8] = 0x01;
  huge[9] = 0x00;
  huge[10] = 0x00;
  huge[11] = 0x01;  // 16 MiB + 1
  Bytes bad_text = good;
  bad_text[16 + 4] = 0xFF;  // first byte of "libx264"
  Bytes trailing = good;
  trailing.push_back(0);
  trailing[8] += 1;
  Bytes bad_len_packet = frame_of(mp::Packet{0, 0, 0, 0, 0, {}});
  bad_len_packet[16 + 28] = 5;

  const struct {
    const char* name;
    Bytes stream;
    std::string text;
  } cases[] = {
      {"magic", with(0, 'Q'), "bad magic: got 0x524d5851, expected 0x524d5850"},
      {"version", with(4, 2), "unsupported protocol version 2"},
      {"kind", with(6, 0x99), "unknown frame kind 0x99"},
      {"oversize", huge, "payload size 16777217 exceeds maximum 16777216"},
      {"truncated header", Bytes(good.begin(), good.begin() + 9),
       "io: stream ended inside a frame header after 9 of 16 bytes"},
      {"truncated payload", Bytes(good.begin(), good.end() - 1),
       fmt::format("io: stream ended inside a frame payload after {} of {} bytes", good.size() - 17, good.size() - 16)},
      {"utf-8", resealed(bad_text), "utf-8 error: invalid utf-8 sequence of 1 bytes from index 0"},
      {"trailing", resealed(trailing), "invalid encoding: video configuration body has 1 bytes after its last field"},
      {"packet length", resealed(bad_len_packet),
       "invalid encoding: packet data length 5 does not match the 0 bytes that follow"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.stream).display(), c.text) << c.name;

  Bytes flipped = good;
  flipped.back() ^= 0x10;
  const auto crc = read_error(flipped);
  ASSERT_TRUE(crc.is<mp::ProtocolError::CrcMismatch>());
  EXPECT_EQ(crc.as<mp::ProtocolError::CrcMismatch>()->received, le32(good, 12));
}

TEST(MuxerProtocolReader, CutOffUtf8IsIncomplete) {
  mp::OutputLayout l{"ab\xE2\x82", "i", "s"};
  EXPECT_EQ(read_error(frame_of(l)).display(), "utf-8 error: incomplete utf-8 byte sequence from index 2");
}

TEST(MuxerProtocolReader, CleanEndGivesNoMessage) {
  mp::SpanSource src({});
  mp::FrameReader reader(src);
  auto r = reader.next();
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
}

TEST(MuxerProtocolIo, BufferedSinkHoldsBytesUntilFullOrFlushed) {
  mp::VectorSink inner;
  mp::BufferedSink buffered(inner, 64);
  const Bytes finish = frame_of(mp::Finish{});
  ASSERT_TRUE(mp::write_message(buffered, mp::Finish{}));
  EXPECT_TRUE(inner.bytes.empty());
  EXPECT_EQ(buffered.buffered(), 16u);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(mp::write_message(buffered, mp::Finish{}));
  EXPECT_EQ(inner.bytes.size(), 64u);  // the fifth frame did not fit
  ASSERT_TRUE(buffered.flush());
  EXPECT_EQ(inner.bytes.size(), 80u);
  EXPECT_TRUE(std::equal(finish.begin(), finish.end(), inner.bytes.end() - 16));
}
