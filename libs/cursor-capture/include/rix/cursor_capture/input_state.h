#pragma once
// The input state the cursor recorder polls, read from the X server: the
// pointer position and buttons, the pressed keys (named through xkbcommon
// from the current keyboard layout) and the current cursor image with its
// name (XFixes).
//
// Buttons and keys are latched: the state read is what is held now plus
// anything pressed since the previous read (XInput2 raw events), so a click
// or a key tap shorter than the polling period is still seen as pressed at
// one read and released at the next.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rix/base/error.h"
#include "rix/cursor_capture/position.h"

namespace rix::cursor_capture {

// The keys the recorder names, 112 of them. Command and Option keys exist
// only on the first platform's keyboards and are never reported here.
// clang-format off
enum class Keycode : std::uint8_t {
  Key0, Key1, Key2, Key3, Key4, Key5, Key6, Key7, Key8, Key9,
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  F13, F14, F15, F16, F17, F18, F19, F20,
  Escape, Space, LControl, RControl, LShift, RShift, LAlt, RAlt,
  Command, RCommand, LOption, ROption,
  LMeta, RMeta,
  Enter, Up, Down, Left, Right, Backspace, CapsLock, Tab, Home, End, PageUp, PageDown, Insert, Delete,
  Numpad0, Numpad1, Numpad2, Numpad3, Numpad4, Numpad5, Numpad6, Numpad7, Numpad8, Numpad9,
  NumpadSubtract, NumpadAdd, NumpadDivide, NumpadMultiply,
  NumpadEquals, NumpadEnter, NumpadDecimal,
  Grave, Minus, Equal, LeftBracket, RightBracket,
  BackSlash, Semicolon, Apostrophe, Comma, Dot, Slash,
};
// clang-format on
inline constexpr std::size_t kKeycodeCount = 112;

// The key an X keysym stands for, none for keysyms without one.
std::optional<Keycode> keycode_from_keysym(std::uint32_t keysym);

// Index 0 and 4 are always false; 1 the left, 2 the right, 3 the middle button.
using ButtonStates = std::array<bool, 5>;

struct MouseState {
  RawCursorPosition position;
  ButtonStates buttons{};
};

// The cursor showing on screen, as XFixes describes it.
struct CursorImage {
  std::uint32_t serial = 0;  // changes whenever another cursor is shown
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint16_t xhot = 0;
  std::uint16_t yhot = 0;
  std::string name;                 // the name its theme gave it; often empty
  std::vector<std::uint32_t> argb;  // premultiplied ARGB, rows top to bottom
};

class InputState {
 public:
  // Connects to the X display ("" or none reads $DISPLAY) and subscribes to
  // raw button and key events and cursor changes. Fails when the server
  // cannot be reached or lacks XInput 2, XFixes or XKB.
  static Result<std::unique_ptr<InputState>> open(const std::optional<std::string>& display = std::nullopt);
  virtual ~InputState() = default;

  // The pointer and its buttons (latched).
  virtual MouseState mouse() = 0;
  // The keys held now and those pressed since the previous call, in key-code
  // order.
  virtual std::vector<Keycode> keys() = 0;
  // The current cursor; the same shared image until the server shows another
  // cursor. None when the server gives none.
  virtual std::shared_ptr<const CursorImage> cursor() = 0;
  // True once the connection to the server has failed; every read then
  // returns the last state.
  virtual bool connection_lost() const = 0;
};

}  // namespace rix::cursor_capture
