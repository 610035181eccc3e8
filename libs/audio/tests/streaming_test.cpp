#include "rix/audio/streaming.h"

#include <fstream>

#include <gtest/gtest.h>

#include "decode_fixture.h"
#include "rix/audio/audio_data.h"

namespace t = rix::audio::testing;
using namespace rix::audio;
using rix::media_core::relocatable_source::RelocatableSource;

namespace {

class StreamingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new t::TempDir();
    stereo_ = t::tone(dir_->path(), "stereo44.wav", 3.0, 44'100, 2);
  }
  static void TearDownTestSuite() { delete dir_; }
  static const std::filesystem::path& dir() { return dir_->path(); }
  static t::TempDir* dir_;
  static std::filesystem::path stereo_;
};
t::TempDir* StreamingTest::dir_ = nullptr;
std::filesystem::path StreamingTest::stereo_;

// Reads every chunk; the frames of each and the end position.
struct Drained {
  std::vector<float> samples;
  std::vector<std::uint64_t> chunk_frames;
  std::uint64_t end = 0;
};
Drained drain(AudioStream& s, std::uint32_t frames) {
  Drained d;
  for (;;) {
    auto r = s.read_chunk(frames);
    EXPECT_TRUE(r) << r.error().message;
    if (!r) return d;
    if (auto* end = std::get_if<AudioStreamEnd>(&*r)) {
      d.end = end->position;
      return d;
    }
    auto& chunk = std::get<AudioStreamChunk>(*r);
    EXPECT_EQ(chunk.start_frame, d.samples.size() / chunk.channels);
    d.chunk_frames.push_back(chunk.frames());
    d.samples.insert(d.samples.end(), chunk.samples.begin(), chunk.samples.end());
  }
}

}  // namespace

TEST_F(StreamingTest, ChunksMatchTheWholeFileDecodeAndEndWithTheTotal) {
  ASSERT_FALSE(stereo_.empty());
  auto stream = AudioStream::open(stereo_, {});
  ASSERT_TRUE(stream) << stream->position();
  EXPECT_EQ(stream->channels(), 2);
  const auto d = drain(*stream, 32'768);
  auto whole = AudioData::decode(stereo_, std::nullopt, false);
  ASSERT_TRUE(whole);
  // Same resampler, same flushed tail: the stream hands out exactly the
  // samples of a whole-file decode.
  EXPECT_EQ(d.samples, whole->samples);
  EXPECT_NEAR(static_cast<double>(d.end), 144'000.0, 1.0);
  ASSERT_GE(d.chunk_frames.size(), 2u);
  for (std::size_t i = 0; i + 1 < d.chunk_frames.size(); ++i) EXPECT_EQ(d.chunk_frames[i], 32'768u);
  EXPECT_LT(d.chunk_frames.back(), 32'768u);
  for (int again = 0; again < 2; ++again) {
    auto r = stream->read_chunk(100);
    ASSERT_TRUE(r);
    ASSERT_TRUE(std::holds_alternative<AudioStreamEnd>(*r));
    EXPECT_EQ(std::get<AudioStreamEnd>(*r).position, d.end);
  }
}

TEST_F(StreamingTest, ChunkSizeOutsideOneSecondIsRefusedWithoutSideEffects) {
  auto stream = AudioStream::open(stereo_, {});
  ASSERT_TRUE(stream);
  for (std::uint32_t bad : {0u, 48'001u}) {
    auto r = stream->read_chunk(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(std::string(r.error().stage), "request");
    EXPECT_EQ(r.error().message, "Chunk size must be 1..=48000 frames");
    EXPECT_EQ(r.error().position, 0u);
  }
  auto ok = stream->read_chunk(48'000);
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(std::get<AudioStreamChunk>(*ok).frames(), 48'000u);
  EXPECT_EQ(std::get<AudioStreamChunk>(*ok).start_frame, 0u);
}

TEST_F(StreamingTest, ChannelCountsBecomeMonoOrStereo) {
  struct Case {
    const char* name;
    int channels;
    std::uint16_t expected;
  };
  for (const auto& c : {Case{"mono.wav", 1, 1}, Case{"surround.wav", 6, 2}}) {
    SCOPED_TRACE(c.name);
    const auto path = t::tone(dir(), c.name, 0.5, 48'000, c.channels);
    auto stream = AudioStream::open(path, {});
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->channels(), c.expected);
    const auto d = drain(*stream, 10'000);
    EXPECT_EQ(d.end, 24'000u);
    EXPECT_EQ(d.samples.size(), 24'000u * c.expected);
  }
}

TEST_F(StreamingTest, EitherCancellationFlagStopsAtTheCurrentPosition) {
  for (bool use_second : {false, true}) {
    SCOPED_TRACE(use_second);
    auto required = std::make_shared<std::atomic<bool>>(false);
    auto second = std::make_shared<std::atomic<bool>>(false);
    auto stream = AudioStream::open(stereo_, StreamCancellation{required, second});
    ASSERT_TRUE(stream);
    ASSERT_TRUE(stream->read_chunk(1'000));
    (use_second ? second : required)->store(true);
    for (int again = 0; again < 2; ++again) {
      auto r = stream->read_chunk(1'000);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, "Audio decoding cancelled");
      EXPECT_TRUE(r.error().is_cancelled());
      EXPECT_EQ(r.error().position, 1'000u);
    }
    auto late = AudioStream::open(stereo_, StreamCancellation{required, second});
    ASSERT_FALSE(late);
    EXPECT_TRUE(late.error().is_cancelled());
    EXPECT_EQ(late.error().position, 0u);
  }
}

TEST_F(StreamingTest, OpeningFailuresNameTheirStage) {
  const auto video = t::video_only(dir());
  ASSERT_FALSE(video.empty());
  struct Case {
    std::filesystem::path path;
    const char* stage;
    std::string message;  // empty: any
  };
  const std::string nul_path = (dir() / "a").string() + std::string(1, '\0') + "b.wav";
  for (const auto& c :
       {Case{video, "stream", "No Stream"}, Case{dir() / "missing.wav", "input-open", ""},
        Case{std::filesystem::path(std::string("/tmp/\xff\xfe.wav")), "input-open", "Input path is not UTF-8"},
        Case{std::filesystem::path(nul_path), "input-open",
             "nul byte found in provided data at position: " + std::to_string(dir().string().size() + 2)}}) {
    SCOPED_TRACE(c.path.string());
    auto r = AudioStream::open(c.path, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(std::string(r.error().stage), c.stage);
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message, c.message);
    }
    EXPECT_EQ(r.error().position, 0u);
  }
}

TEST_F(StreamingTest, FragmentsStreamAsOneInputAndAChangedFragmentFailsTheRead) {
  const auto folder = dir() / "fragments";
  const auto list = t::fragments(folder, 4.0);
  ASSERT_GE(list.size(), 4u);
  auto source = RelocatableSource::create(folder);
  ASSERT_TRUE(source);
  {
    auto stream = AudioStream::open_segmented(*source, list, {});
    ASSERT_TRUE(stream) << stream.error().message;
    EXPECT_EQ(stream->channels(), 2);
    const auto d = drain(*stream, 48'000);
    EXPECT_NEAR(static_cast<double>(d.end), 192'000.0, 2'048.0);  // AAC priming and padding
  }
  auto stream = AudioStream::open_segmented(*source, list, {});
  ASSERT_TRUE(stream);
  std::ofstream(folder / list.back(), std::ios::app) << "changed";
  std::uint64_t delivered = 0;
  std::optional<AudioStreamError> failure;
  for (int i = 0; i < 10 && !failure; ++i) {
    auto r = stream->read_chunk(48'000);
    if (!r) {
      failure = r.error();
    } else if (auto* chunk = std::get_if<AudioStreamChunk>(&*r)) {
      EXPECT_EQ(chunk->start_frame, delivered);
      delivered += chunk->frames();
    } else {
      break;
    }
  }
  ASSERT_TRUE(failure) << "a fragment that changed after opening must not be read";
  EXPECT_EQ(std::string(failure->stage), "input-read") << failure->message;
  EXPECT_EQ(failure->position, delivered);
  auto again = stream->read_chunk(48'000);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, failure->message);
  EXPECT_EQ(again.error().position, delivered);
}
