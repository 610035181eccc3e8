#include <xkbcommon/xkbcommon-keysyms.h>

#include "rix/cursor_capture/input_state.h"

namespace rix::cursor_capture {

std::optional<Keycode> keycode_from_keysym(std::uint32_t keysym) {
  using K = Keycode;
  const auto offset = [](K first, std::uint32_t n) { return static_cast<K>(static_cast<std::uint32_t>(first) + n); };
  if (keysym >= XKB_KEY_0 && keysym <= XKB_KEY_9) return offset(K::Key0, keysym - XKB_KEY_0);
  if (keysym >= XKB_KEY_a && keysym <= XKB_KEY_z) return offset(K::A, keysym - XKB_KEY_a);
  if (keysym >= XKB_KEY_A && keysym <= XKB_KEY_Z) return offset(K::A, keysym - XKB_KEY_A);
  if (keysym >= XKB_KEY_F1 && keysym <= XKB_KEY_F20) return offset(K::F1, keysym - XKB_KEY_F1);
  if (keysym >= XKB_KEY_KP_0 && keysym <= XKB_KEY_KP_9) return offset(K::Numpad0, keysym - XKB_KEY_KP_0);
  switch (keysym) {
    case XKB_KEY_Escape: return K::Escape;
    case XKB_KEY_space: return K::Space;
    case XKB_KEY_Control_L: return K::LControl;
    case XKB_KEY_Control_R: return K::RControl;
    case XKB_KEY_Shift_L: return K::LShift;
    case XKB_KEY_Shift_R: return K::RShift;
    case XKB_KEY_Alt_L: return K::LAlt;
    case XKB_KEY_Alt_R:
    case XKB_KEY_ISO_Level3_Shift: return K::RAlt;
    case XKB_KEY_Super_L:
    case XKB_KEY_Meta_L: return K::LMeta;
    case XKB_KEY_Super_R:
    case XKB_KEY_Meta_R: return K::RMeta;
    case XKB_KEY_Return: return K::Enter;
    case XKB_KEY_Up: return K::Up;
    case XKB_KEY_Down: return K::Down;
    case XKB_KEY_Left: return K::Left;
    case XKB_KEY_Right: return K::Right;
    case XKB_KEY_BackSpace: return K::Backspace;
    case XKB_KEY_Caps_Lock: return K::CapsLock;
    case XKB_KEY_Tab:
    case XKB_KEY_ISO_Left_Tab: return K::Tab;
    case XKB_KEY_Home: return K::Home;
    case XKB_KEY_End: return K::End;
    case XKB_KEY_Prior: return K::PageUp;
    case XKB_KEY_Next: return K::PageDown;
    case XKB_KEY_Insert: return K::Insert;
    case XKB_KEY_Delete: return K::Delete;
    // The keypad's navigation keysyms are its digit keys with Num Lock off.
    case XKB_KEY_KP_Insert: return K::Numpad0;
    case XKB_KEY_KP_End: return K::Numpad1;
    case XKB_KEY_KP_Down: return K::Numpad2;
    case XKB_KEY_KP_Next: return K::Numpad3;
    case XKB_KEY_KP_Left: return K::Numpad4;
    case XKB_KEY_KP_Begin: return K::Numpad5;
    case XKB_KEY_KP_Right: return K::Numpad6;
    case XKB_KEY_KP_Home: return K::Numpad7;
    case XKB_KEY_KP_Up: return K::Numpad8;
    case XKB_KEY_KP_Prior: return K::Numpad9;
    case XKB_KEY_KP_Subtract: return K::NumpadSubtract;
    case XKB_KEY_KP_Add: return K::NumpadAdd;
    case XKB_KEY_KP_Divide: return K::NumpadDivide;
    case XKB_KEY_KP_Multiply: return K::NumpadMultiply;
    case XKB_KEY_KP_Equal: return K::NumpadEquals;
    case XKB_KEY_KP_Enter: return K::NumpadEnter;
    case XKB_KEY_KP_Decimal:
    case XKB_KEY_KP_Delete:
    case XKB_KEY_KP_Separator: return K::NumpadDecimal;
    case XKB_KEY_grave: return K::Grave;
    case XKB_KEY_minus: return K::Minus;
    case XKB_KEY_equal: return K::Equal;
    case XKB_KEY_bracketleft: return K::LeftBracket;
    case XKB_KEY_bracketright: return K::RightBracket;
    case XKB_KEY_backslash: return K::BackSlash;
    case XKB_KEY_semicolon: return K::Semicolon;
    case XKB_KEY_apostrophe: return K::Apostrophe;
    case XKB_KEY_comma: return K::Comma;
    case XKB_KEY_period: return K::Dot;
    case XKB_KEY_slash: return K::Slash;
    default: return std::nullopt;
  }
}

}  // namespace rix::cursor_capture
