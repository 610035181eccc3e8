#include "rix/audio/progressive.h"

#include <cmath>

#include <gtest/gtest.h>

#include "decode_fixture.h"
#include "rix/test_support/result.h"

namespace t = rix::audio::testing;
using namespace rix::audio;

namespace {

class ProgressiveTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dir_ = new t::TempDir(); }
  static void TearDownTestSuite() { delete dir_; }
  static const std::filesystem::path& dir() { return dir_->path(); }
  static t::TempDir* dir_;
  rix::rt::Runtime rt_;
};
t::TempDir* ProgressiveTest::dir_ = nullptr;

// A loading handle over a store filled by the test itself, as the worker
// would have filled it after `chunks` full stereo chunks of a 440 Hz tone.
struct ManualLoad {
  explicit ManualLoad(std::size_t chunks)
      : progress(rix::rt::watch(ProgressiveSnapshot{})),
        status(rix::rt::watch(ProgressiveStatus{ProgressiveLoading{}})),
        store(std::make_shared<rix::Mutex<ChunkStore>>()),
        audio(progress.second, status.second, store) {
    auto s = store->lock();
    for (std::size_t c = 0; c < chunks; ++c) {
      AudioChunk chunk;
      for (std::uint64_t f = 0; f < kChunkFrames; ++f) {
        const float v = 0.3f * static_cast<float>(
                                   std::sin(2 * M_PI * 440.0 * static_cast<double>(c * kChunkFrames + f) / 48'000.0));
        chunk.samples.push_back(v);
        chunk.samples.push_back(v);
      }
      s->chunks.push_back(std::make_shared<const AudioChunk>(std::move(chunk)));
    }
    s->decoded_frames = chunks * kChunkFrames;
    s->channels = 2;
    ProgressiveSnapshot snap;
    snap.decoded_frames = s->decoded_frames;
    snap.channels = 2;
    progress.first.send(snap);
  }
  std::pair<rix::rt::WatchSender<ProgressiveSnapshot>, rix::rt::WatchReceiver<ProgressiveSnapshot>> progress;
  std::pair<rix::rt::WatchSender<ProgressiveStatus>, rix::rt::WatchReceiver<ProgressiveStatus>> status;
  SharedChunkStore store;
  ProgressiveAudio audio;
};

AudioSampleWindow found(const rix::Result<WindowLookup>& r) {
  EXPECT_OK(r);
  EXPECT_TRUE(std::holds_alternative<AudioSampleWindow>(*r));
  return std::get<AudioSampleWindow>(*r);
}

}  // namespace

TEST_F(ProgressiveTest, SeventySecondsDecodeIntoFullChunksAndAShortLastOne) {
  const auto path = t::tone(dir(), "seventy.flac", 70.0, 48'000, 2, "flac");
  ASSERT_FALSE(path.empty());
  auto audio = ProgressiveAudio::spawn(rt_.handle(), path, "mic");
  const auto status = audio.wait_blocking();
  ASSERT_TRUE(std::holds_alternative<ProgressiveReady>(status));
  const auto& source = std::get<ProgressiveReady>(status).source;
  ASSERT_TRUE(source);
  EXPECT_EQ(source->frames, 3'360'000u);
  EXPECT_EQ(source->channels, 2);
  const auto& chunks = std::get<DecodedAudio::Chunked>(source->samples);
  ASSERT_EQ(chunks.size(), 103u);
  for (std::size_t i = 0; i + 1 < chunks.size(); ++i) ASSERT_EQ(chunks[i]->samples.size(), 2 * kChunkFrames);
  EXPECT_EQ(chunks.back()->samples.size(), 2u * 17'664u);

  const auto progress = audio.progress();
  EXPECT_TRUE(progress.complete);
  EXPECT_FALSE(progress.error);
  EXPECT_EQ(progress.decoded_frames, 3'360'000u);

  // Once ready, any range gives the whole source, read by absolute index.
  auto whole = AudioData::decode(path, std::nullopt, false);
  ASSERT_TRUE(whole);
  const auto w = found(audio.try_window(100, 200));
  EXPECT_EQ(w.start_frame(), 0u);
  EXPECT_EQ(w.end_frame(), 3'360'000u);
  for (std::uint64_t i : {0ull, 65'535ull, 65'536ull, 6'719'999ull}) ASSERT_EQ(*w.sample(i), whole->samples[i]);
  EXPECT_EQ(w.sample(6'720'000), nullptr);
}

TEST_F(ProgressiveTest, WindowsWhileLoadingCoverWholeChunks) {
  ManualLoad load(2);
  const auto w = found(load.audio.try_window(40'000, 50'000));
  const auto& chunks = std::get<AudioSampleWindow::Chunks>(w.samples());
  EXPECT_EQ(chunks.first_chunk, 1u);
  EXPECT_EQ(chunks.chunks.size(), 1u);
  EXPECT_EQ(w.start_frame(), 32'768u);
  EXPECT_EQ(w.end_frame(), 65'536u);
  EXPECT_EQ(w.sample(0), nullptr) << "frame 0 lies in chunk 0, which this window does not hold";
  EXPECT_NE(w.sample(2 * 40'000), nullptr);

  auto pending = load.audio.try_window(40'000, 70'000);
  ASSERT_TRUE(pending);
  EXPECT_TRUE(std::holds_alternative<WindowPending>(*pending));
  auto invalid = load.audio.try_window(10, 5);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().display(), "Invalid audio sample range");
}

TEST_F(ProgressiveTest, SlicesNeverCrossAChunkBoundary) {
  ManualLoad load(3);
  const auto w = found(load.audio.try_window(0, 3 * kChunkFrames));
  EXPECT_FALSE(w.sample_slice(65'534, 65'538)) << "samples 65,534..65,538 span chunks 0 and 1";
  EXPECT_NE(w.sample(65'535), nullptr);
  EXPECT_NE(w.sample(65'536), nullptr);
  auto inside = w.sample_slice(65'536, 65'540);
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->size(), 4u);
  EXPECT_EQ(inside->data(), w.sample(65'536));
  auto to_end = w.sample_slice(0, 65'536);
  ASSERT_TRUE(to_end) << "a slice may end exactly at its chunk's end";
  EXPECT_FALSE(w.sample_slice(10, 5));
}

TEST_F(ProgressiveTest, AWorkerGoneWithoutFinishingIsReported) {
  ManualLoad load(1);
  { auto gone = std::move(load.progress.first); }
  auto r = load.audio.try_window(0, 10);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Audio load task was dropped");
  EXPECT_EQ(load.audio.progress().error, "Audio load task was dropped");
}

TEST_F(ProgressiveTest, FinishedHandlesWithoutAudioOrWithAFailure) {
  auto none = ProgressiveAudio::ready(nullptr);
  auto w = none.try_window(0, 10);
  ASSERT_TRUE(w);
  EXPECT_TRUE(std::holds_alternative<WindowNoAudio>(*w));
  auto profile = none.try_voice_profile();
  ASSERT_TRUE(profile);
  EXPECT_FALSE(*profile);
  EXPECT_TRUE(none.progress().complete);

  auto failed = ProgressiveAudio::from_result(ProgressiveFailed{"mic / broken"});
  EXPECT_EQ(failed.try_window(0, 1).error().display(), "mic / broken");
  EXPECT_EQ(failed.try_voice_profile().error().display(), "mic / broken");
  EXPECT_EQ(failed.progress().error, "mic / broken");
  EXPECT_FALSE(failed.progress().complete);

  auto data = std::make_shared<AudioData>();
  data->samples.assign(2 * 1'000, 0.25f);
  data->channels = 2;
  auto ready = ProgressiveAudio::ready(data);
  const auto whole = found(ready.try_window(5, 7));
  EXPECT_EQ(whole.end_frame(), 1'000u);
  EXPECT_EQ(*whole.sample(1'999), 0.25f);
  EXPECT_EQ(whole.sample(2'000), nullptr);
  EXPECT_EQ(whole.sample_slice(0, 2'000)->size(), 2'000u);
  EXPECT_FALSE(whole.sample_slice(0, 2'001));
}

TEST_F(ProgressiveTest, VoiceProfileIsMeasuredOnceSixteenSecondsAreDecoded) {
  ManualLoad load(20);  // 655,360 frames: not yet 16 s
  auto early = load.audio.try_voice_profile();
  ASSERT_OK(early);
  EXPECT_FALSE(*early);
  {
    auto s = load.store->lock();
    for (int extra = 0; extra < 4; ++extra) s->chunks.push_back(s->chunks[static_cast<std::size_t>(extra)]);
    s->decoded_frames = 24 * kChunkFrames;
  }
  ProgressiveSnapshot snap;
  snap.decoded_frames = 24 * kChunkFrames;
  snap.channels = 2;
  load.progress.first.send(snap);
  auto measured = load.audio.try_voice_profile();
  ASSERT_OK(measured);
  ASSERT_TRUE(*measured);

  // The finished source shares the cell: it reports the same profile without
  // measuring again.
  auto decoded = std::make_shared<DecodedAudio>();
  {
    auto s = load.store->lock();
    decoded->samples = s->chunks;
    decoded->voice_profile = s->voice_profile;
    decoded->frames = s->decoded_frames;
  }
  decoded->channels = 2;
  ASSERT_TRUE(decoded->voice_profile->get());
  EXPECT_EQ(*decoded->voice_profile->get(), **measured);
}

TEST_F(ProgressiveTest, LoadErrorsCarryTheLabelAndStage) {
  auto audio = ProgressiveAudio::spawn(rt_.handle(), dir() / "missing.wav", "camera mic");
  const auto status = audio.wait_blocking();
  ASSERT_TRUE(std::holds_alternative<ProgressiveFailed>(status));
  const auto& message = std::get<ProgressiveFailed>(status).message;
  EXPECT_TRUE(message.starts_with("camera mic / input-open / ")) << message;
  EXPECT_TRUE(message.ends_with(" / next=0")) << message;
  EXPECT_EQ(audio.progress().error, message);
}

TEST_F(ProgressiveTest, DroppingEveryReaderStopsTheWorker) {
  const auto path = t::tone(dir(), "long.wav", 60.0, 48'000, 1);
  ASSERT_FALSE(path.empty());
  auto status = [&] {
    auto audio = ProgressiveAudio::spawn(rt_.handle(), path, "mic");
    return audio.status();
  }();
  while (std::holds_alternative<ProgressiveLoading>(status.borrow_and_update()))
    ASSERT_TRUE(status.changed_blocking_for(std::chrono::seconds(10)));
  const auto final_status = status.borrow();
  ASSERT_TRUE(std::holds_alternative<ProgressiveFailed>(final_status));
  EXPECT_EQ(std::get<ProgressiveFailed>(final_status).message, "mic / Audio load no longer has readers");
}
