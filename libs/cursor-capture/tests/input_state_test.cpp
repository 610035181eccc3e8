#include "rix/cursor_capture/input_state.h"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "rix/test_support/result.h"
#include "rix/test_support/services.h"
#include "x_input_driver.h"

namespace {

using rix::cursor_capture::InputState;
using rix::cursor_capture::Keycode;
using rix::cursor_capture::keycode_from_keysym;
using rix::testing::XInputDriver;

class InputStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RIX_REQUIRE_X_DISPLAY();
    driver_ = XInputDriver::connect();
    ASSERT_TRUE(driver_);
    ASSERT_OK_AND_ASSIGN(state_, InputState::open());
  }
  std::unique_ptr<XInputDriver> driver_;
  std::unique_ptr<InputState> state_;
};

TEST_F(InputStateTest, ReadsThePointerPosition) {
  driver_->move(321, 123);
  EXPECT_EQ(state_->mouse().position, (rix::cursor_capture::RawCursorPosition{321, 123}));
  driver_->move(5, 1000);
  EXPECT_EQ(state_->mouse().position, (rix::cursor_capture::RawCursorPosition{5, 1000}));
}

TEST_F(InputStateTest, AClickBetweenTwoReadsIsSeenOnceAsPressed) {
  state_->mouse();
  driver_->click(1);  // left
  EXPECT_EQ(state_->mouse().buttons, (rix::cursor_capture::ButtonStates{false, true, false, false, false}));
  EXPECT_EQ(state_->mouse().buttons, (rix::cursor_capture::ButtonStates{}));
  driver_->click(2);  // middle
  EXPECT_EQ(state_->mouse().buttons, (rix::cursor_capture::ButtonStates{false, false, false, true, false}));
  driver_->click(4);  // the wheel is no button
  EXPECT_EQ(state_->mouse().buttons, (rix::cursor_capture::ButtonStates{}));
}

TEST_F(InputStateTest, AHeldButtonStaysPressedUntilReleased) {
  driver_->button(3, true);  // right
  EXPECT_TRUE(state_->mouse().buttons[2]);
  EXPECT_TRUE(state_->mouse().buttons[2]);
  driver_->button(3, false);
  EXPECT_FALSE(state_->mouse().buttons[2]);
}

TEST_F(InputStateTest, AKeyTapBetweenTwoReadsIsSeenOnce) {
  state_->keys();
  ASSERT_TRUE(driver_->tap(XKB_KEY_a));
  EXPECT_EQ(state_->keys(), std::vector<Keycode>{Keycode::A});
  EXPECT_TRUE(state_->keys().empty());
  ASSERT_TRUE(driver_->key(XKB_KEY_Shift_L, true));
  ASSERT_TRUE(driver_->key(XKB_KEY_q, true));
  auto held = state_->keys();
  std::sort(held.begin(), held.end());
  EXPECT_EQ(held, (std::vector<Keycode>{Keycode::Q, Keycode::LShift}));
  driver_->key(XKB_KEY_q, false);
  driver_->key(XKB_KEY_Shift_L, false);
  EXPECT_TRUE(state_->keys().empty());
}

TEST_F(InputStateTest, KeysAreNamedFromTheServersLayout) {
  const std::pair<std::uint32_t, Keycode> cases[] = {
      {XKB_KEY_7, Keycode::Key7},           {XKB_KEY_F5, Keycode::F5},
      {XKB_KEY_Escape, Keycode::Escape},    {XKB_KEY_space, Keycode::Space},
      {XKB_KEY_Return, Keycode::Enter},     {XKB_KEY_KP_Home, Keycode::Numpad7},
      {XKB_KEY_KP_Add, Keycode::NumpadAdd}, {XKB_KEY_bracketleft, Keycode::LeftBracket},
      {XKB_KEY_grave, Keycode::Grave},      {XKB_KEY_Control_R, Keycode::RControl},
  };
  state_->keys();
  for (const auto& [keysym, expected] : cases) {
    ASSERT_TRUE(driver_->tap(keysym)) << keysym;
    EXPECT_EQ(state_->keys(), std::vector<Keycode>{expected}) << keysym;
    EXPECT_TRUE(state_->keys().empty());
  }
}

TEST_F(InputStateTest, ReadsTheCursorShownAndItsName) {
  constexpr std::uint16_t kXtermGlyph = 152;
  driver_->cursor_window(200, 200, 100, 100, kXtermGlyph, "xterm");
  driver_->move(250, 250);
  auto inside = state_->cursor();
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->name, "xterm");
  EXPECT_GT(inside->width, 0);
  EXPECT_EQ(inside->argb.size(), std::size_t{inside->width} * inside->height);
  EXPECT_EQ(state_->cursor(), inside);  // unchanged until another cursor shows

  driver_->move(50, 50);
  auto outside = state_->cursor();
  ASSERT_TRUE(outside);
  EXPECT_NE(outside->serial, inside->serial);
  EXPECT_NE(outside->name, "xterm");
}

TEST(KeycodeFromKeysym, MapsTheKeysymsOfEveryKeyKind) {
  const std::pair<std::uint32_t, std::optional<Keycode>> cases[] = {
      {XKB_KEY_A, Keycode::A},
      {XKB_KEY_z, Keycode::Z},
      {XKB_KEY_0, Keycode::Key0},
      {XKB_KEY_F20, Keycode::F20},
      {XKB_KEY_KP_9, Keycode::Numpad9},
      {XKB_KEY_KP_Insert, Keycode::Numpad0},
      {XKB_KEY_KP_Delete, Keycode::NumpadDecimal},
      {XKB_KEY_KP_Enter, Keycode::NumpadEnter},
      {XKB_KEY_Super_L, Keycode::LMeta},
      {XKB_KEY_Super_R, Keycode::RMeta},
      {XKB_KEY_Prior, Keycode::PageUp},
      {XKB_KEY_backslash, Keycode::BackSlash},
      {XKB_KEY_period, Keycode::Dot},
      {XKB_KEY_exclam, std::nullopt},
      {XKB_KEY_F21, std::nullopt},
  };
  for (const auto& [keysym, expected] : cases) EXPECT_EQ(keycode_from_keysym(keysym), expected) << keysym;
}

}  // namespace
