// The X11 input state: one xcb connection owned by the polling thread.

#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <bitset>
#include <cstring>

#include "rix/cursor_capture/input_state.h"
#include "rix/tarko_targets/x11.h"

namespace rix::cursor_capture {
namespace {

namespace x11 = tarko_targets::x11util;

constexpr std::size_t kXKeycodes = 256;

struct XkbContextDeleter {
  void operator()(xkb_context* c) const { xkb_context_unref(c); }
};
struct XkbKeymapDeleter {
  void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
};

// X key code -> our key, from the first level of the first layout that
// names one of our keys (so "1" on a layout where it needs Shift still
// counts as Key1).
std::array<std::optional<Keycode>, kXKeycodes> key_table(xcb_connection_t* c) {
  std::array<std::optional<Keycode>, kXKeycodes> table{};
  std::unique_ptr<xkb_context, XkbContextDeleter> ctx(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
  if (!ctx) return table;
  const std::int32_t device = xkb_x11_get_core_keyboard_device_id(c);
  if (device < 0) return table;
  std::unique_ptr<xkb_keymap, XkbKeymapDeleter> keymap(
      xkb_x11_keymap_new_from_device(ctx.get(), c, device, XKB_KEYMAP_COMPILE_NO_FLAGS));
  if (!keymap) return table;
  for (xkb_keycode_t kc = xkb_keymap_min_keycode(keymap.get());
       kc <= xkb_keymap_max_keycode(keymap.get()) && kc < kXKeycodes; ++kc) {
    const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap.get(), kc, 0);
    for (xkb_level_index_t level = 0; level < levels && !table[kc]; ++level) {
      const xkb_keysym_t* syms = nullptr;
      const int n = xkb_keymap_key_get_syms_by_level(keymap.get(), kc, 0, level, &syms);
      for (int i = 0; i < n && !table[kc]; ++i) table[kc] = keycode_from_keysym(syms[i]);
    }
  }
  return table;
}

class X11InputState final : public InputState {
 public:
  X11InputState(x11::Connection conn, xcb_window_t root, std::uint8_t xi_opcode, std::uint8_t xfixes_event)
      : conn_(std::move(conn)), root_(root), xi_opcode_(xi_opcode), xfixes_event_(xfixes_event) {
    keys_by_x_ = key_table(conn_.get());
  }

  MouseState mouse() override {
    pump();
    auto reply = x11::reply(xcb_query_pointer_reply(c(), xcb_query_pointer(c(), root_), nullptr));
    if (reply) {
      last_mouse_.position = {reply->root_x, reply->root_y};
      const std::uint16_t mask = reply->mask;
      held_buttons_ = {false, (mask & XCB_BUTTON_MASK_1) != 0, (mask & XCB_BUTTON_MASK_3) != 0,
                       (mask & XCB_BUTTON_MASK_2) != 0, false};
    }
    for (std::size_t i = 0; i < 5; ++i) last_mouse_.buttons[i] = held_buttons_[i] || pressed_buttons_[i];
    pressed_buttons_ = {};
    return last_mouse_;
  }

  std::vector<Keycode> keys() override {
    pump();
    auto reply = x11::reply(xcb_query_keymap_reply(c(), xcb_query_keymap(c()), nullptr));
    if (reply) {
      held_keys_.reset();
      for (std::size_t kc = 0; kc < kXKeycodes; ++kc) {
        if ((reply->keys[kc / 8] >> (kc % 8)) & 1) held_keys_.set(kc);
      }
    }
    const auto down = held_keys_ | pressed_keys_;
    pressed_keys_.reset();
    std::vector<Keycode> out;
    for (std::size_t kc = 0; kc < kXKeycodes; ++kc) {
      if (!down.test(kc) || !keys_by_x_[kc]) continue;
      if (std::find(out.begin(), out.end(), *keys_by_x_[kc]) == out.end()) out.push_back(*keys_by_x_[kc]);
    }
    return out;
  }

  std::shared_ptr<const CursorImage> cursor() override {
    pump();
    if (!cursor_ || cursor_changed_) {
      cursor_changed_ = false;
      auto reply = x11::reply(
          xcb_xfixes_get_cursor_image_and_name_reply(c(), xcb_xfixes_get_cursor_image_and_name(c()), nullptr));
      if (!reply) return cursor_;
      auto image = std::make_shared<CursorImage>();
      image->serial = reply->cursor_serial;
      image->width = reply->width;
      image->height = reply->height;
      image->xhot = reply->xhot;
      image->yhot = reply->yhot;
      image->name.assign(xcb_xfixes_get_cursor_image_and_name_name(reply.get()),
                         static_cast<std::size_t>(xcb_xfixes_get_cursor_image_and_name_name_length(reply.get())));
      const std::uint32_t* px = xcb_xfixes_get_cursor_image_and_name_cursor_image(reply.get());
      const auto count =
          static_cast<std::size_t>(xcb_xfixes_get_cursor_image_and_name_cursor_image_length(reply.get()));
      image->argb.assign(px, px + std::min(count, std::size_t{image->width} * image->height));
      cursor_ = std::move(image);
    }
    return cursor_;
  }

  bool connection_lost() const override { return xcb_connection_has_error(conn_.get()) != 0; }

 private:
  xcb_connection_t* c() const { return conn_.get(); }

  // Takes every queued event: raw presses are latched until the next read,
  // a cursor change marks the image for reading.
  void pump() {
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c())) {
      const std::uint8_t type = ev->response_type & 0x7f;
      if (type == XCB_GE_GENERIC) {
        const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(ev);
        if (ge->extension == xi_opcode_) {
          const auto* raw = reinterpret_cast<const xcb_input_raw_button_press_event_t*>(ev);
          if (ge->event_type == XCB_INPUT_RAW_KEY_PRESS && raw->detail < kXKeycodes) {
            pressed_keys_.set(raw->detail);
          } else if (ge->event_type == XCB_INPUT_RAW_BUTTON_PRESS) {
            // X buttons 1, 2, 3 are left, middle, right; the wheel (4 and up) is no button here.
            if (raw->detail == 1) pressed_buttons_[1] = true;
            if (raw->detail == 3) pressed_buttons_[2] = true;
            if (raw->detail == 2) pressed_buttons_[3] = true;
          }
        }
      } else if (type == static_cast<std::uint8_t>(xfixes_event_ + XCB_XFIXES_CURSOR_NOTIFY)) {
        cursor_changed_ = true;
      }
      std::free(ev);
    }
  }

  x11::Connection conn_;
  xcb_window_t root_;
  std::uint8_t xi_opcode_;
  std::uint8_t xfixes_event_;
  std::array<std::optional<Keycode>, kXKeycodes> keys_by_x_{};
  std::bitset<kXKeycodes> held_keys_;
  std::bitset<kXKeycodes> pressed_keys_;
  ButtonStates held_buttons_{};
  ButtonStates pressed_buttons_{};
  MouseState last_mouse_{};
  std::shared_ptr<const CursorImage> cursor_;
  bool cursor_changed_ = true;
};

}  // namespace

Result<std::unique_ptr<InputState>> InputState::open(const std::optional<std::string>& display) {
  auto conn = x11::connect(display);
  if (!conn) return fail("Cannot read the input state: the X server cannot be reached");
  xcb_connection_t* c = conn->get();
  xcb_screen_t* screen = x11::first_screen(c);
  if (screen == nullptr) return fail("Cannot read the input state: the X server has no screen");

  const xcb_query_extension_reply_t* xi = xcb_get_extension_data(c, &xcb_input_id);
  const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
  if (xi == nullptr || !xi->present) return fail("Cannot read the input state: the X server lacks XInput");
  if (xfixes == nullptr || !xfixes->present) return fail("Cannot read the input state: the X server lacks XFixes");
  auto xi_version = x11::reply(xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
  if (!xi_version || xi_version->major_version < 2) {
    return fail("Cannot read the input state: the X server lacks XInput 2");
  }
  auto xfixes_version = x11::reply(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
  if (!xfixes_version || xfixes_version->major_version < 2) {
    return fail("Cannot read the input state: the X server lacks XFixes 2");
  }
  if (xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                  XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr) != 1) {
    return fail("Cannot read the input state: the X server lacks XKB");
  }

  struct {
    xcb_input_event_mask_t head;
    std::uint32_t mask;
  } select{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
           XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE |
               XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE};
  auto* selected = xcb_request_check(c, xcb_input_xi_select_events_checked(c, screen->root, 1, &select.head));
  if (selected != nullptr) {
    std::free(selected);
    return fail("Cannot read the input state: raw input events were refused");
  }
  xcb_xfixes_select_cursor_input(c, screen->root, XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
  xcb_flush(c);
  return std::unique_ptr<InputState>(
      std::make_unique<X11InputState>(std::move(*conn), screen->root, xi->major_opcode, xfixes->first_event));
}

}  // namespace rix::cursor_capture
