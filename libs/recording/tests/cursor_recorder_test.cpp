// The cursor recorder against the real X display: input is sent through
// XTEST, the recorder polls it on its own thread and writes real files.

#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "rix/log/log.h"
#include "rix/recording/cursor.h"
#include "rix/test_support/result.h"
#include "rix/test_support/services.h"
#include "rix/test_support/temp_folder.h"
#include "x_input_driver.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using rix::project::CursorClickEvent;
using rix::project::CursorEvents;
using rix::project::KeyboardEvents;
using rix::project::KeyPressEvent;
using rix::recording::CursorActor;
using rix::recording::CursorRecorderConfig;
using rix::recording::CursorRecorderOutput;
using rix::recording::spawn_cursor_recorder;
using rix::testing::TempFolder;
using rix::testing::XInputDriver;

// Long enough for several polling periods of 16 ms.
constexpr auto kSettle = 120ms;

class LogCapture : public rix::log::Sink {
 public:
  void write(const rix::log::Event& e) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(e.message);
  }
  std::size_t count_starting_with(std::string_view prefix) {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(messages_.begin(), messages_.end(), [&](const std::string& m) { return m.starts_with(prefix); }));
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> messages_;
};

class CursorRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RIX_REQUIRE_X_DISPLAY();
    driver_ = XInputDriver::connect();
    ASSERT_TRUE(driver_);
    const auto displays = rix::tarko_targets::DisplayImpl::list();
    ASSERT_FALSE(displays.empty());
    display_ = displays.front();
    ASSERT_EQ(display_->logical_bounds().x, 0);
    driver_->move(100, 100);
  }

  CursorRecorderConfig config() const {
    CursorRecorderConfig c;
    c.crop = {100, 100, 800, 400};
    c.display = display_->id();
    c.cursors_dir = dir_ / "content" / "cursors";
    c.start = rix::timestamp::Timestamps::now();
    c.cursor_output = dir_ / "cursor.json";
    c.keyboard_output = dir_ / "keyboard.bin";
    return c;
  }

  // The recorder has read its first state once it has created the cursors
  // folder; input sent before that would be taken as held before the start.
  CursorActor start(CursorRecorderConfig cfg) const {
    const auto folder = cfg.cursors_dir;
    auto actor = spawn_cursor_recorder(std::move(cfg));
    for (int i = 0; i < 500 && !fs::exists(folder); ++i) std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(fs::exists(folder));
    std::this_thread::sleep_for(kSettle);
    return actor;
  }

  static CursorRecorderOutput stop_and_take(CursorActor& actor) {
    const auto begin = std::chrono::steady_clock::now();
    actor.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
    auto out = actor.completion().wait_for(1s);
    EXPECT_TRUE(out.has_value());
    EXPECT_TRUE(out && out->has_value()) << (out && !out->has_value() ? out->error().display() : "");
    return out && *out ? **out : CursorRecorderOutput{};
  }

  TempFolder dir_;
  std::unique_ptr<XInputDriver> driver_;
  std::optional<rix::tarko_targets::DisplayImpl> display_;
};

TEST_F(CursorRecorderTest, RecordsMovesShortClicksAndKeysIntoBothFiles) {
  auto actor = start(config());
  driver_->move(500, 300);
  std::this_thread::sleep_for(kSettle);
  driver_->click(1);  // shorter than a polling period
  std::this_thread::sleep_for(kSettle);
  ASSERT_TRUE(driver_->tap(XKB_KEY_a));
  std::this_thread::sleep_for(kSettle);
  driver_->move(50, 600);  // outside the crop
  std::this_thread::sleep_for(kSettle);
  const auto out = stop_and_take(actor);

  ASSERT_EQ(out.moves.size(), 2u);
  EXPECT_DOUBLE_EQ(out.moves[0].x, 0.5);
  EXPECT_DOUBLE_EQ(out.moves[0].y, 0.5);
  EXPECT_DOUBLE_EQ(out.moves[1].x, -0.0625);
  EXPECT_DOUBLE_EQ(out.moves[1].y, 1.25);
  EXPECT_LT(out.moves[0].time_ms, out.moves[1].time_ms);
  EXPECT_GT(out.moves[0].time_ms, 0);

  ASSERT_EQ(out.clicks.size(), 2u);
  EXPECT_EQ(out.clicks[0].cursor_num, 1);
  EXPECT_TRUE(out.clicks[0].down);
  EXPECT_EQ(out.clicks[1].cursor_num, 1);
  EXPECT_FALSE(out.clicks[1].down);
  EXPECT_LT(out.clicks[0].time_ms, out.clicks[1].time_ms);

  ASSERT_EQ(out.keys.size(), 2u);
  EXPECT_EQ(out.keys[0].key, "a");
  EXPECT_EQ(out.keys[0].key_code, "A");
  EXPECT_TRUE(out.keys[0].down);
  EXPECT_FALSE(out.keys[1].down);

  // Every event carries the id of the saved cursor image.
  ASSERT_EQ(out.cursors.size(), 1u);
  EXPECT_EQ(out.next_cursor_id, 1u);
  const auto& cursor = out.cursors.begin()->second;
  EXPECT_EQ(cursor.file_name, "cursor_0.png");
  for (const auto& m : out.moves) EXPECT_EQ(m.cursor_id, "0");
  std::ifstream png(dir_ / "content" / "cursors" / "cursor_0.png", std::ios::binary);
  char signature[8] = {};
  png.read(signature, 8);
  EXPECT_EQ(std::string(signature + 1, 3), "PNG");

  // Both files hold every event recorded until the stop.
  ASSERT_OK_AND_ASSIGN(auto cursor_file, CursorEvents::load_from_file(dir_ / "cursor.json"));
  EXPECT_EQ(cursor_file, (CursorEvents{out.clicks, out.moves}));
  ASSERT_OK_AND_ASSIGN(auto keyboard_file, KeyboardEvents::load_from_file(dir_ / "keyboard.bin"));
  EXPECT_EQ(keyboard_file.presses, out.keys);
}

TEST_F(CursorRecorderTest, NamedCursorsGetTheirShapeAndKeepTheirIdsAcrossSegments) {
  constexpr std::uint16_t kXtermGlyph = 152;
  driver_->cursor_window(200, 200, 200, 200, kXtermGlyph, "xterm");
  driver_->move(300, 300);
  auto first = start(config());
  driver_->move(50, 50);  // back over the root window: another cursor
  std::this_thread::sleep_for(kSettle);
  const auto one = stop_and_take(first);
  ASSERT_EQ(one.cursors.size(), 2u);
  EXPECT_EQ(one.next_cursor_id, 2u);
  std::optional<std::uint32_t> xterm_id;
  for (const auto& [key, c] : one.cursors) {
    if (c.shape) {
      EXPECT_EQ(c.shape->to_string(), "MacOS|IBeam");
      xterm_id = c.id;
    }
  }
  ASSERT_TRUE(xterm_id);

  auto cfg = config();
  cfg.known_cursors = one.cursors;
  cfg.next_cursor_id = one.next_cursor_id;
  cfg.cursor_output = dir_ / "cursor2.json";
  cfg.cursors_dir = dir_ / "cursors-of-segment-2";  // a fresh folder shows when the recorder is ready
  auto second = start(cfg);
  driver_->move(310, 310);
  std::this_thread::sleep_for(kSettle);
  const auto two = stop_and_take(second);
  EXPECT_EQ(two.cursors, one.cursors);
  EXPECT_EQ(two.next_cursor_id, 2u);
  ASSERT_FALSE(two.moves.empty());
  EXPECT_EQ(two.moves.back().cursor_id, std::to_string(*xterm_id));
  EXPECT_TRUE(fs::is_empty(dir_ / "cursors-of-segment-2"));  // known images are not saved again
}

TEST_F(CursorRecorderTest, StartGateDelaysRecordingAndForcesOneFirstMove) {
  auto gate = rix::recording::RecordingStartGate::create();
  auto cfg = config();
  cfg.start_gate = gate;
  auto actor = start(cfg);
  driver_->move(300, 300);
  driver_->click(1);
  std::this_thread::sleep_for(kSettle);
  ASSERT_TRUE(gate->arm_at(rix::timestamp::Timestamps::now()));
  std::this_thread::sleep_for(kSettle);  // a still pointer
  const auto out = stop_and_take(actor);
  ASSERT_EQ(out.moves.size(), 1u);  // the forced first move, nothing before the gate
  EXPECT_DOUBLE_EQ(out.moves[0].x, 0.25);
  EXPECT_TRUE(out.clicks.empty());

  auto closed_cfg = config();
  closed_cfg.start_gate = rix::recording::RecordingStartGate::create();  // never armed
  closed_cfg.cursors_dir = dir_ / "cursors2";
  auto never = start(closed_cfg);
  driver_->move(400, 400);
  std::this_thread::sleep_for(kSettle);
  const auto nothing = stop_and_take(never);
  EXPECT_TRUE(nothing.moves.empty());
  EXPECT_TRUE(nothing.clicks.empty());
  EXPECT_TRUE(nothing.keys.empty());
}

TEST_F(CursorRecorderTest, HeldBeforeTheStartGivesOnlyTheRelease) {
  driver_->button(3, true);
  ASSERT_TRUE(driver_->key(XKB_KEY_Shift_L, true));
  auto actor = start(config());
  driver_->button(3, false);
  driver_->key(XKB_KEY_Shift_L, false);
  std::this_thread::sleep_for(kSettle);
  const auto out = stop_and_take(actor);
  ASSERT_EQ(out.clicks.size(), 1u);
  EXPECT_EQ(out.clicks[0].cursor_num, 2);  // the right button
  EXPECT_FALSE(out.clicks[0].down);
  ASSERT_EQ(out.keys.size(), 1u);
  EXPECT_EQ(out.keys[0], (KeyPressEvent{"LShift", "LShift", out.keys[0].time_ms, false}));
}

TEST_F(CursorRecorderTest, RewritesFilesPeriodicallyAndLogsAnUnwritablePath) {
  auto logs = std::make_shared<LogCapture>();
  rix::log::add_sink(logs);
  auto cfg = config();
  cfg.write_interval = 50ms;
  fs::create_directories(dir_ / "cursor.json");  // a folder where the file should go
  auto actor = start(cfg);
  ASSERT_TRUE(driver_->tap(XKB_KEY_b));
  std::this_thread::sleep_for(200ms);
  // Written while recording, before any stop.
  ASSERT_OK_AND_ASSIGN(auto keyboard_file, KeyboardEvents::load_from_file(dir_ / "keyboard.bin"));
  EXPECT_EQ(keyboard_file.presses.size(), 2u);
  const auto while_running = logs->count_starting_with("Failed to write cursor data to ");
  EXPECT_GE(while_running, 1u);
  stop_and_take(actor);
  EXPECT_GT(logs->count_starting_with("Failed to write cursor data to "), while_running);  // once more at the end
  rix::log::remove_sink(logs);
}

TEST_F(CursorRecorderTest, WithoutOutputPathsNoFileIsWritten) {
  auto cfg = config();
  cfg.cursor_output.reset();
  cfg.keyboard_output.reset();
  auto actor = start(cfg);
  driver_->move(500, 500);
  ASSERT_TRUE(driver_->tap(XKB_KEY_c));
  std::this_thread::sleep_for(kSettle);
  const auto out = stop_and_take(actor);
  EXPECT_EQ(out.moves.size(), 1u);
  EXPECT_EQ(out.keys.size(), 2u);
  EXPECT_FALSE(fs::exists(dir_ / "cursor.json"));
  EXPECT_FALSE(fs::exists(dir_ / "keyboard.bin"));
}

TEST_F(CursorRecorderTest, StoppingTwiceScopeCancellationAndDroppingTheHandle) {
  auto actor = spawn_cursor_recorder(config());
  stop_and_take(actor);
  actor.stop();  // every field is empty: nothing happens

  auto scope = rix::recording::PipelineBuildScope::new_macos_segment();
  auto scoped = rix::recording::PIPELINE_BUILD_SCOPE.sync_scope(scope, [&] { return spawn_cursor_recorder(config()); });
  std::this_thread::sleep_for(kSettle);
  scope->prune_completed();
  EXPECT_EQ(scope->pending_completions(), 1u);  // the recorder counts among the scope's tasks
  scope->cancel();
  auto ended = scoped.completion().wait_for(2s);  // ends by itself
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(ended->has_value());
  const auto begin = std::chrono::steady_clock::now();
  scoped.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 200ms);
  scope->prune_completed();
  EXPECT_EQ(scope->pending_completions(), 0u);  // acknowledged when the thread ended
  EXPECT_FALSE(scope->has_recorded_error());

  // Started in a scope that is cancelled already: the recorder is cancelled at once.
  auto cancelled = rix::recording::PipelineBuildScope::new_macos_segment();
  cancelled->cancel();
  auto late =
      rix::recording::PIPELINE_BUILD_SCOPE.sync_scope(cancelled, [&] { return spawn_cursor_recorder(config()); });
  auto late_end = late.completion().wait_for(2s);
  ASSERT_TRUE(late_end.has_value());
  late.stop();

  // A committed scope lets the recorder run on; only stop ends it.
  auto committed = rix::recording::PipelineBuildScope::new_macos_segment();
  auto running =
      rix::recording::PIPELINE_BUILD_SCOPE.sync_scope(committed, [&] { return spawn_cursor_recorder(config()); });
  EXPECT_TRUE(committed->commit());
  committed->cancel();  // does nothing after commit
  EXPECT_FALSE(running.completion().wait_for(100ms).has_value());
  running.stop();
  EXPECT_TRUE(running.completion().wait_for(2s).has_value());

  std::optional<rix::recording::CursorCompletion> completion;
  {
    auto dropped = spawn_cursor_recorder(config());
    completion = dropped.completion();
  }
  auto after_drop = completion->wait_for(2s);
  ASSERT_TRUE(after_drop.has_value());
  EXPECT_TRUE(after_drop->has_value());
}

TEST(CursorRecorderWithoutServer, EndsWithoutAResult) {
  TempFolder dir;
  CursorRecorderConfig cfg;
  cfg.x_display = "unix/:65000";
  cfg.cursors_dir = dir / "cursors";
  cfg.cursor_output = dir / "cursor.json";
  auto actor = spawn_cursor_recorder(cfg);
  actor.stop();
  auto out = actor.completion().wait_for(1s);
  ASSERT_TRUE(out.has_value());
  EXPECT_THAT(*out, IsErrorWithText("cursor recorder ended without a result"));
  EXPECT_FALSE(fs::exists(dir / "cursor.json"));
}

}  // namespace
