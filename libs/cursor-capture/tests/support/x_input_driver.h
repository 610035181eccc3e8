#pragma once
// Real input for tests on the X display: pointer moves, button clicks and key
// presses sent through the XTEST extension (the server treats them as device
// input, raw events included), and windows that show a named cursor.

#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace rix::testing {

class XInputDriver {
 public:
  static std::unique_ptr<XInputDriver> connect() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c) != 0) {
      xcb_disconnect(c);
      return nullptr;
    }
    auto d = std::unique_ptr<XInputDriver>(new XInputDriver(c));
    auto* v = xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr);
    std::free(v);
    return d;
  }
  ~XInputDriver() {
    for (auto w : windows_) xcb_destroy_window(c_, w);
    xcb_flush(c_);
    xcb_disconnect(c_);
  }
  XInputDriver(const XInputDriver&) = delete;
  XInputDriver& operator=(const XInputDriver&) = delete;

  xcb_connection_t* connection() const { return c_; }
  xcb_window_t root() const { return root_; }

  void move(int x, int y) {
    xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, static_cast<std::int16_t>(x),
                        static_cast<std::int16_t>(y), 0);
    sync();
  }
  void button(std::uint8_t x_button, bool down) {
    xcb_test_fake_input(c_, down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, x_button, XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                        0);
    sync();
  }
  // Press and release in one burst: far shorter than any polling period.
  void click(std::uint8_t x_button) {
    xcb_test_fake_input(c_, XCB_BUTTON_PRESS, x_button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c_, XCB_BUTTON_RELEASE, x_button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
  }
  // The key code the server's core mapping gives a keysym in its first column.
  std::optional<std::uint8_t> keycode_for(xcb_keysym_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(c_);
    const auto first = setup->min_keycode;
    const auto count = static_cast<std::uint8_t>(setup->max_keycode - first + 1);
    auto* r = xcb_get_keyboard_mapping_reply(c_, xcb_get_keyboard_mapping(c_, first, count), nullptr);
    if (r == nullptr) return std::nullopt;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r);
    std::optional<std::uint8_t> found;
    for (int i = 0; i < count && !found; ++i) {
      if (syms[i * r->keysyms_per_keycode] == keysym) found = static_cast<std::uint8_t>(first + i);
    }
    std::free(r);
    return found;
  }
  bool key(xcb_keysym_t keysym, bool down) {
    const auto kc = keycode_for(keysym);
    if (!kc) return false;
    xcb_test_fake_input(c_, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, *kc, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
    return true;
  }
  bool tap(xcb_keysym_t keysym) {
    const auto kc = keycode_for(keysym);
    if (!kc) return false;
    xcb_test_fake_input(c_, XCB_KEY_PRESS, *kc, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c_, XCB_KEY_RELEASE, *kc, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
    return true;
  }

  // An override-redirect window whose cursor is glyph `glyph` of the X
  // cursor font, named `name` as a cursor theme names its cursors.
  xcb_window_t cursor_window(int x, int y, int w, int h, std::uint16_t glyph, const std::string& name) {
    const xcb_font_t font = xcb_generate_id(c_);
    xcb_open_font(c_, font, 6, "cursor");
    const xcb_cursor_t cursor = xcb_generate_id(c_);
    xcb_create_glyph_cursor(c_, cursor, font, font, glyph, static_cast<std::uint16_t>(glyph + 1), 0, 0, 0, 0xffff,
                            0xffff, 0xffff);
    xcb_close_font(c_, font);
    if (!name.empty()) xcb_xfixes_set_cursor_name(c_, cursor, static_cast<std::uint16_t>(name.size()), name.data());
    const xcb_window_t win = xcb_generate_id(c_);
    const std::uint32_t values[] = {0x303030, 1, cursor};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, win, root_, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                      static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_CURSOR, values);
    xcb_map_window(c_, win);
    xcb_free_cursor(c_, cursor);
    windows_.push_back(win);
    sync();
    return win;
  }
  void destroy_windows() {
    for (auto w : windows_) xcb_destroy_window(c_, w);
    windows_.clear();
    sync();
  }

  // A round trip: everything sent before has been processed by the server.
  void sync() {
    xcb_flush(c_);
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }

 private:
  explicit XInputDriver(xcb_connection_t* c) : c_(c), root_(xcb_setup_roots_iterator(xcb_get_setup(c)).data->root) {}
  xcb_connection_t* c_;
  xcb_window_t root_;
  std::vector<xcb_window_t> windows_;
};

}  // namespace rix::testing
