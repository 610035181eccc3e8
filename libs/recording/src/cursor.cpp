#include "rix/recording/cursor.h"

#include <array>
#include <string_view>

#include <fmt/format.h>
#include <fmt/std.h>

#include "rix/base/panic.h"
#include "rix/log/log.h"

namespace rix::recording {
namespace {

constexpr std::string_view kTarget = "rix_recording::cursor";

using cursor_capture::Keycode;

// The names of the keys in Keycode order; `key` and `keyCode` are both the
// name unless key_text gives what the key shows.
constexpr std::array<std::string_view, cursor_capture::kKeycodeCount> kKeyNames = {
    "Key0",
    "Key1",
    "Key2",
    "Key3",
    "Key4",
    "Key5",
    "Key6",
    "Key7",
    "Key8",
    "Key9",
    "A",
    "B",
    "C",
    "D",
    "E",
    "F",
    "G",
    "H",
    "I",
    "J",
    "K",
    "L",
    "M",
    "N",
    "O",
    "P",
    "Q",
    "R",
    "S",
    "T",
    "U",
    "V",
    "W",
    "X",
    "Y",
    "Z",
    "F1",
    "F2",
    "F3",
    "F4",
    "F5",
    "F6",
    "F7",
    "F8",
    "F9",
    "F10",
    "F11",
    "F12",
    "F13",
    "F14",
    "F15",
    "F16",
    "F17",
    "F18",
    "F19",
    "F20",
    "Escape",
    "Space",
    "LControl",
    "RControl",
    "LShift",
    "RShift",
    "LAlt",
    "RAlt",
    "Command",
    "RCommand",
    "LOption",
    "ROption",
    "Meta",
    "RMeta",
    "Enter",
    "Up",
    "Down",
    "Left",
    "Right",
    "Backspace",
    "CapsLock",
    "Tab",
    "Home",
    "End",
    "PageUp",
    "PageDown",
    "Insert",
    "Delete",
    "Numpad0",
    "Numpad1",
    "Numpad2",
    "Numpad3",
    "Numpad4",
    "Numpad5",
    "Numpad6",
    "Numpad7",
    "Numpad8",
    "Numpad9",
    "NumpadSubtract",
    "NumpadAdd",
    "NumpadDivide",
    "NumpadMultiply",
    "NumpadEquals",
    "NumpadEnter",
    "NumpadDecimal",
    "Grave",
    "Minus",
    "Equal",
    "LeftBracket",
    "RightBracket",
    "BackSlash",
    "Semicolon",
    "Apostrophe",
    "Comma",
    "Dot",
    "Slash",
};

std::string key_text(Keycode key, std::string_view name) {
  const auto k = static_cast<int>(key);
  const auto between = [k](Keycode a, Keycode b) { return k >= static_cast<int>(a) && k <= static_cast<int>(b); };
  if (between(Keycode::Key0, Keycode::Key9))
    return std::string(1, static_cast<char>('0' + k - static_cast<int>(Keycode::Key0)));
  if (between(Keycode::A, Keycode::Z)) return std::string(1, static_cast<char>('a' + k - static_cast<int>(Keycode::A)));
  if (between(Keycode::Numpad0, Keycode::Numpad9)) {
    return std::string(1, static_cast<char>('0' + k - static_cast<int>(Keycode::Numpad0)));
  }
  switch (key) {
    case Keycode::NumpadSubtract: return "-";
    case Keycode::NumpadAdd: return "+";
    case Keycode::NumpadDivide: return "/";
    case Keycode::NumpadMultiply: return "*";
    case Keycode::Grave: return "`";
    case Keycode::Minus: return "-";
    case Keycode::Equal: return "=";
    case Keycode::LeftBracket: return "[";
    case Keycode::RightBracket: return "]";
    case Keycode::BackSlash: return "\\";
    case Keycode::Semicolon: return ";";
    case Keycode::Apostrophe: return "'";
    case Keycode::Comma: return ",";
    case Keycode::Dot: return ".";
    case Keycode::Slash: return "/";
    default: return std::string(name);
  }
}

}  // namespace

std::pair<std::string, std::string> keycode_to_strings(Keycode key) {
  const std::string_view name = kKeyNames[static_cast<std::size_t>(key)];
  return {key_text(key, name), std::string(name)};
}

void write_cursor_data(const std::filesystem::path& path, const std::vector<project::CursorMoveEvent>& moves,
                       const std::vector<project::CursorClickEvent>& clicks) {
  const project::CursorEvents events{clicks, moves};
  if (auto written = events.write_to_file(path); !written) {
    log::error(kTarget, fmt::format("Failed to write cursor data to {}: {}", path, written.error().display()));
  }
}

void write_keyboard_data(const std::filesystem::path& path, const std::vector<project::KeyPressEvent>& keys) {
  const project::KeyboardEvents events{keys};
  if (auto written = events.write_to_file(path); !written) {
    log::error(kTarget, fmt::format("Failed to write keyboard data to {}: {}", path, written.error().display()));
  }
}

Result<CursorRecorderOutput> CursorCompletion::settled(const Value& v) {
  if (!v) return fail("cursor recorder ended without a result");
  return *v;
}

Result<CursorRecorderOutput> CursorCompletion::wait() const {
  auto rx = rx_;
  for (;;) {
    if (auto v = rx.borrow()) return *v;
    if (!rx.changed_blocking()) return settled(rx.borrow());
  }
}

std::optional<Result<CursorRecorderOutput>> CursorCompletion::wait_for(
    std::chrono::steady_clock::duration limit) const {
  auto rx = rx_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (auto v = rx.borrow()) return Result<CursorRecorderOutput>(*v);
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    auto changed = rx.changed_blocking_for(deadline - now);
    if (!changed) return std::nullopt;
    if (!*changed) return settled(rx.borrow());
  }
}

asio::awaitable<Result<CursorRecorderOutput>> CursorCompletion::get() const {
  auto rx = rx_;  // the coroutine keeps its own copy
  for (;;) {
    if (auto v = rx.borrow()) co_return *v;
    auto wait = rx.changed();
    auto changed = co_await std::move(wait);
    if (!changed) co_return settled(rx.borrow());
  }
}

void CursorActor::stop() {
  stop_guard_.reset();  // cancels the recorder's token
  if (auto tx = std::exchange(stop_tx_, std::nullopt)) {
    auto sent = tx->send_blocking(std::monostate{});
    (void)sent;  // a recorder that already ended has dropped its receiver
  }
  if (auto thread = std::exchange(thread_, std::nullopt)) {
    auto joined = thread->join();
    (void)joined;  // a crash was reported at the thread boundary; the completion fails
  }
}

CursorActor spawn_cursor_recorder(CursorRecorderConfig config) {
  log::Span span{{"span", "cursor"}};
  rt::CancellationToken stop_token;
  auto [result_tx, result_rx] = rt::watch<CursorCompletion::Value>(nullptr);
  auto [stop_tx, stop_rx] = rt::unbounded_channel<std::monostate>();
  // Inside a pipeline build scope the recorder is cancelled with the scope
  // (at once when it is cancelled already) and counted among its tasks.
  BuildTaskCompletion completion;
  if (auto scope = current_build_scope()) {
    scope->register_token(stop_token);
    completion = scope->task_completion();
  }
  detail::CursorRecorderLoop loop{std::move(config), std::move(stop_rx), stop_token.child_token(), std::move(result_tx),
                                  std::move(completion)};
  auto thread = rt::Thread<void>::spawn(
      "cursor-recorder", [loop = std::move(loop)]() mutable { detail::run_cursor_recorder(std::move(loop)); });
  if (!thread) fatal(fmt::format("failed to spawn thread: {}", thread.error().display()));
  return CursorActor(stop_token.drop_guard(), std::move(stop_tx), std::move(*thread),
                     CursorCompletion(std::move(result_rx)));
}

}  // namespace rix::recording
