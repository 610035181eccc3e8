#pragma once
// The cursor and keyboard recorder of a studio recording segment: a thread of
// its own that samples the pointer, its buttons, the pressed keys and the
// cursor image every 16 ms, and rewrites the segment's cursor.json and
// keyboard.bin every 5 seconds and once more at its end. CursorActor is its
// handle; the recorded events come back through the handle's completion.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "rix/base/error.h"
#include "rix/cursor_capture/input_state.h"
#include "rix/project/cursor.h"
#include "rix/project/keyboard.h"
#include "rix/recording/output_pipeline/core/build_scope.h"
#include "rix/recording/output_pipeline/start_gate.h"
#include "rix/rt/cancellation.h"
#include "rix/rt/channel.h"
#include "rix/rt/thread.h"
#include "rix/rt/watch.h"
#include "rix/tarko_targets/display.h"
#include "rix/timestamp/clocks.h"

namespace rix::recording {

// A cursor image saved in the recording's cursors folder.
struct RecordedCursor {
  std::string file_name;  // "cursor_{id}.png", relative to the cursors folder
  std::uint32_t id = 0;
  double hotspot_x = 0;  // fractions of the image's width and height
  double hotspot_y = 0;
  std::optional<project::CursorShape> shape;

  friend bool operator==(const RecordedCursor&, const RecordedCursor&) = default;
};

// Keyed by the first 8 bytes (little-endian) of the SHA-256 digest of the
// cursor image (its size, hotspot and pixels).
using KnownCursors = std::map<std::uint64_t, RecordedCursor>;

struct CursorRecorderOutput {
  std::vector<project::CursorMoveEvent> moves;
  std::vector<project::CursorClickEvent> clicks;
  std::vector<project::KeyPressEvent> keys;
  KnownCursors cursors;
  std::uint32_t next_cursor_id = 0;
};

struct CursorRecorderConfig {
  // The cursor crop of the capture target (relative to the display's origin).
  tarko_targets::LogicalBounds crop;
  tarko_targets::DisplayId display;
  std::filesystem::path cursors_dir;
  KnownCursors known_cursors;
  std::uint32_t next_cursor_id = 0;
  std::optional<timestamp::Timestamps> start;
  // The recording's start gate: with one, event times count from the later
  // of `start` and its arm point, and nothing is recorded before it is armed.
  std::shared_ptr<RecordingStartGate> start_gate;
  std::optional<std::filesystem::path> cursor_output;
  std::optional<std::filesystem::path> keyboard_output;

  // The X display to read ("" or none: $DISPLAY).
  std::optional<std::string> x_display;
  std::chrono::milliseconds tick{16};
  std::chrono::milliseconds write_interval{5000};
};

// Resolves, for every copy, to the recorder's output; fails ("cursor recorder
// ended without a result") when the thread ended without sending one.
class CursorCompletion {
 public:
  using Value = std::shared_ptr<const CursorRecorderOutput>;
  explicit CursorCompletion(rt::WatchReceiver<Value> rx) : rx_(std::move(rx)) {}

  Result<CursorRecorderOutput> wait() const;
  // None when the recorder has not finished within `limit`.
  std::optional<Result<CursorRecorderOutput>> wait_for(std::chrono::steady_clock::duration limit) const;
  asio::awaitable<Result<CursorRecorderOutput>> get() const;

 private:
  static Result<CursorRecorderOutput> settled(const Value& v);
  rt::WatchReceiver<Value> rx_;
};

class CursorActor {
 public:
  CursorActor(rt::CancelOnDrop stop_guard, rt::Sender<std::monostate> stop_tx, rt::Thread<void> thread,
              CursorCompletion completion)
      : stop_guard_(std::move(stop_guard)),
        stop_tx_(std::move(stop_tx)),
        thread_(std::move(thread)),
        completion_(std::move(completion)) {}
  CursorActor(CursorActor&&) noexcept = default;
  CursorActor& operator=(CursorActor&&) = delete;
  // Without stop, dropping the handle cancels the recorder, which then ends
  // by itself.
  ~CursorActor() = default;

  // Cancels the recorder, sends the stop message and waits for its thread
  // (one polling period plus the final writes). A second call does nothing;
  // a crash of the recorder thread is swallowed here and fails the completion.
  void stop();
  const CursorCompletion& completion() const { return completion_; }

 private:
  std::optional<rt::CancelOnDrop> stop_guard_;
  std::optional<rt::Sender<std::monostate>> stop_tx_;
  std::optional<rt::Thread<void>> thread_;
  CursorCompletion completion_;
};

// Starts the recorder thread. Called inside a pipeline build scope, the
// recorder joins it (see CursorRecorderLoop). The process ends ("failed to
// spawn thread") when the system refuses a thread.
CursorActor spawn_cursor_recorder(CursorRecorderConfig config);

// Rewrite the whole event file from all events so far (through a temporary
// file and a rename); failures are logged ("Failed to write cursor data to
// {}: {}", "Failed to write keyboard data to {}: {}") and the caller goes on.
void write_cursor_data(const std::filesystem::path& path, const std::vector<project::CursorMoveEvent>& moves,
                       const std::vector<project::CursorClickEvent>& clicks);
void write_keyboard_data(const std::filesystem::path& path, const std::vector<project::KeyPressEvent>& keys);

// The `key` (what the key shows) and `keyCode` (its name) of a key.
std::pair<std::string, std::string> keycode_to_strings(cursor_capture::Keycode key);

namespace detail {
// The recorder thread's body.
struct CursorRecorderLoop {
  CursorRecorderConfig config;
  rt::Receiver<std::monostate> stop_rx;
  rt::CancellationToken stop_token;
  rt::WatchSender<CursorCompletion::Value> result_tx;
  // Held until the thread ends, so a build scope counts the recorder among
  // its running tasks (tracks nothing outside a scope).
  BuildTaskCompletion completion;
};
void run_cursor_recorder(CursorRecorderLoop loop);
}  // namespace detail

}  // namespace rix::recording
