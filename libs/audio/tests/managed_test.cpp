#include "rix/audio/progressive/managed.h"

#include <gtest/gtest.h>

#include "decode_fixture.h"

namespace t = rix::audio::testing;
using namespace rix::audio;
using rix::media_core::relocatable_source::RelocatableSource;

namespace {

using SpawnResult = std::expected<ManagedProgressiveAudio, ManagedAudioError>;

asio::awaitable<SpawnResult> spawn_in_task(ManagedAudioInput input, std::string label) {
  co_return ManagedProgressiveAudio::spawn(std::move(input), std::move(label));
}

class ManagedTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new t::TempDir();
    std::filesystem::create_directories(dir_->path() / "segment-0");
    t::tone(dir_->path() / "segment-0", "audio-input.flac", 60.0, 48'000, 1, "flac");
    t::tone(dir_->path() / "segment-0", "short.m4a", 2.0, 48'000, 2, "aac");
  }
  static void TearDownTestSuite() { delete dir_; }

  ManagedAudioInput input(const char* relative) {
    auto source = RelocatableSource::create(dir_->path());
    EXPECT_TRUE(source);
    auto in = ManagedAudioInput::create(std::make_shared<const RelocatableSource>(std::move(*source)), relative);
    EXPECT_TRUE(in);
    return std::move(*in);
  }
  ManagedProgressiveAudio spawn(const char* relative) {
    auto r = rt_.handle().block_on(spawn_in_task(input(relative), "mic"));
    EXPECT_TRUE(r);
    EXPECT_TRUE(*r) << r->error().display();
    return std::move(**r);
  }

  static std::optional<ManagedOutcome> wait(rix::rt::WatchReceiver<std::optional<ManagedOutcome>> rx) {
    for (;;) {
      if (auto v = rx.borrow_and_update()) return v;
      auto changed = rx.changed_blocking_for(std::chrono::seconds(10));
      if (!changed || !*changed) return rx.borrow();
    }
  }

  static t::TempDir* dir_;
  rix::rt::Runtime rt_;
};
t::TempDir* ManagedTest::dir_ = nullptr;

}  // namespace

TEST(ManagedAudioInputTest, OnlyPlainRelativeNamesAreAccepted) {
  auto source = std::make_shared<const RelocatableSource>(*RelocatableSource::create("/tmp"));
  struct Case {
    const char* path;
    const char* kept;  // nullptr: refused
  };
  for (const auto& c : {Case{"segment-0/audio-input.ogg", "segment-0/audio-input.ogg"}, Case{"a/./b.ogg", "a/b.ogg"},
                        Case{"a//b.ogg", "a/b.ogg"}, Case{"../a.ogg", nullptr}, Case{"/tmp/a.ogg", nullptr},
                        Case{"./a.ogg", nullptr}, Case{"", nullptr}, Case{"a/../b.ogg", nullptr}}) {
    SCOPED_TRACE(c.path);
    auto in = ManagedAudioInput::create(source, c.path);
    if (c.kept == nullptr) {
      ASSERT_FALSE(in);
      EXPECT_EQ(in.error().display(), "Managed audio requires a relative file path");
    } else {
      ASSERT_TRUE(in);
      EXPECT_EQ(in->relative_path(), c.kept);
    }
  }
}

TEST_F(ManagedTest, StartingOutsideTheRuntimeFails) {
  auto r = ManagedProgressiveAudio::spawn(input("segment-0/short.m4a"), "mic");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().starts_with("Managed audio runtime: ")) << r.error().display();
}

TEST_F(ManagedTest, ACompletedDecodeRecordsItsFramesAndChannels) {
  auto audio = spawn("segment-0/short.m4a");
  const auto outcome = wait(audio.outcome());
  ASSERT_TRUE(outcome);
  ASSERT_TRUE(outcome->is<ManagedOutcome::Completed>()) << outcome->display();
  const auto& done = std::get<ManagedOutcome::Completed>(outcome->value);
  EXPECT_EQ(done.channels, 2);
  EXPECT_NEAR(static_cast<double>(done.frames), 96'000.0, 2'048.0);
  EXPECT_EQ(outcome->display(), fmt::format("Managed audio completed: {} frames, 2 channels", done.frames));
  const auto status = audio.audio().wait_blocking();
  ASSERT_TRUE(std::holds_alternative<ProgressiveReady>(status));
  EXPECT_EQ(std::get<ProgressiveReady>(status).source->frames, done.frames);
}

TEST_F(ManagedTest, AMissingFileFailsWithTheLabel) {
  auto audio = spawn("segment-0/none.m4a");
  const auto outcome = wait(audio.outcome());
  ASSERT_TRUE(outcome);
  ASSERT_TRUE(outcome->is<ManagedOutcome::Failed>());
  EXPECT_TRUE(outcome->display().starts_with("mic / input-open / ")) << outcome->display();
  const auto status = audio.audio().wait_blocking();
  ASSERT_TRUE(std::holds_alternative<ProgressiveFailed>(status));
  EXPECT_EQ(std::get<ProgressiveFailed>(status).message, outcome->display());
}

TEST_F(ManagedTest, DroppingTheHandleCancelsTheDecode) {
  std::optional<ProgressiveAudio> reader;
  std::optional<rix::rt::WatchReceiver<std::optional<ManagedOutcome>>> outcome_rx;
  {
    auto audio = spawn("segment-0/audio-input.flac");
    reader = audio.audio();
    outcome_rx = audio.outcome();
  }
  const auto outcome = wait(*outcome_rx);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->is<ManagedOutcome::Cancelled>()) << outcome->display();
  EXPECT_EQ(outcome->display(), "Managed audio cancelled");
  const auto status = reader->wait_blocking();
  ASSERT_TRUE(std::holds_alternative<ProgressiveFailed>(status));
  EXPECT_EQ(std::get<ProgressiveFailed>(status).message, "Managed audio cancelled");
}

TEST_F(ManagedTest, TheOwnersJoinSettlesAThreadThatNeverRecorded) {
  struct Case {
    bool crash;
    std::optional<ManagedOutcome> recorded_first;
    std::string expected;
  };
  for (const auto& c : {Case{false, std::nullopt, "Managed audio worker exited without a result"},
                        Case{true, std::nullopt, "Managed audio worker panicked"},
                        Case{true, ManagedOutcome{ManagedOutcome::Failed{"mic / bad"}}, "mic / bad"}}) {
    SCOPED_TRACE(c.expected);
    auto worker = std::make_shared<ManagedWorker>(rt_.handle());
    auto rx = worker->subscribe();
    if (c.recorded_first) worker->record_outcome(*c.recorded_first);
    auto thread = rix::rt::Thread<void>::spawn("rix-managed-audio", [crash = c.crash] {
      if (crash) rix::panic("decoder exploded");
    });
    ASSERT_TRUE(thread);
    *worker->thread().lock() = std::move(*thread);
    worker->join();
    auto outcome = rx.borrow();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->display(), c.expected);
    EXPECT_FALSE(*worker->thread().lock()) << "the thread was taken out and joined";
  }
}
