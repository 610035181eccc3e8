#include <gtest/gtest.h>

#include <cmath>

#include "rix/project/cursor_settings.h"
#include "rix/project/cursor_settings_json.h"
#include "settings_test_util.h"

using namespace rix::project;
using namespace settings_test;

TEST(CursorSettings, EmptyObjectAndArrayReadAsTheDefault) {
  for (const char* text : {"{}", "[]"}) {
    const auto c = read_ok<CursorConfiguration>(text);
    EXPECT_EQ(c, CursorConfiguration{}) << text;
  }
  const CursorConfiguration c;
  EXPECT_FALSE(c.hide);
  EXPECT_FALSE(c.hide_when_idle);
  EXPECT_EQ(c.hide_when_idle_delay, 2.0F);
  EXPECT_EQ(c.size, 100u);
  EXPECT_EQ(c.type, CursorType::Auto);
  EXPECT_EQ(c.animation_style, CursorAnimationStyle::Mellow);
  EXPECT_EQ(c.spring(), (CursorSpring{470, 3, 70}));
  EXPECT_FALSE(c.raw);
  EXPECT_EQ(c.motion_blur, 1.0F);
  EXPECT_TRUE(c.use_svg);
  EXPECT_EQ(c.rotation_amount, 0.15F);
  EXPECT_EQ(c.base_rotation, 0.0F);
  EXPECT_FALSE(c.click_spring);
  EXPECT_FALSE(c.stop_movement_in_last_seconds);
  EXPECT_EQ(c.ripple, (CursorRippleConfig{false, {71, 133, 255}, 0.7F, 1.0F, 0.6F}));
}

TEST(CursorSettings, ReadsValuesAndOlderStyleNames) {
  for (const char* name : {"quick", "rapid", "regular", "mellow"}) {
    const auto c = read_ok<CursorConfiguration>(fmt::format(R"({{"animationStyle": "{}"}})", name));
    EXPECT_EQ(c.animation_style, CursorAnimationStyle::Mellow) << name;
    EXPECT_NE(written(c).find(R"("animationStyle": "mellow")"), std::string::npos);
  }
  EXPECT_EQ(read_ok<CursorConfiguration>(R"({"animationStyle": {"fast": null}})").animation_style,
            CursorAnimationStyle::Fast);
  EXPECT_EQ(read_ok<CursorConfiguration>(R"({"type": "tahoe"})").type, CursorType::Tahoe);

  EXPECT_FALSE(read_ok<CursorConfiguration>(R"({"clickSpring": null})").click_spring);
  EXPECT_EQ(read_ok<CursorConfiguration>(R"({"clickSpring": [1, 2, 3.5]})").click_spring,
            (ClickSpringConfig{1, 2, 3.5F}));
  EXPECT_EQ(read_ok<CursorConfiguration>(R"({"stopMovementInLastSeconds": 2})").stop_movement_in_last_seconds, 2.0F);

  const auto rippled = read_ok<CursorConfiguration>(R"({"ripple": {"enabled": true}})");
  EXPECT_EQ(rippled.ripple, (CursorRippleConfig{true, {71, 133, 255}, 0.7F, 1.0F, 0.6F}));
  EXPECT_EQ(read_ok<CursorConfiguration>(R"({"ripple": {"color": [256, 0, 65535]}})").ripple.color,
            (std::array<std::uint16_t, 3>{256, 0, 65535}));

  // Nothing is clamped while reading.
  const auto odd =
      read_ok<CursorConfiguration>(R"({"size": 0, "tension": -5, "hideWhenIdleDelay": 0, "motionBlur": 7})");
  EXPECT_EQ(odd.size, 0u);
  EXPECT_EQ(odd.tension, -5.0F);
  EXPECT_EQ(odd.motion_blur, 7.0F);

  // Array form: values in key order, the rest defaulted.
  const auto arr = read_ok<CursorConfiguration>(R"([true, true, 4.5, 64, "circle", "slow"])");
  EXPECT_TRUE(arr.hide);
  EXPECT_TRUE(arr.hide_when_idle);
  EXPECT_EQ(arr.hide_when_idle_delay, 4.5F);
  EXPECT_EQ(arr.size, 64u);
  EXPECT_EQ(arr.type, CursorType::Circle);
  EXPECT_EQ(arr.animation_style, CursorAnimationStyle::Slow);
  EXPECT_EQ(arr.spring(), (CursorSpring{470, 3, 70}));  // the fields keep their own defaults
}

TEST(CursorSettings, ReadErrors) {
  const ErrorCase cases[] = {
      {R"({"clickSpring": {}})", "missing field `tension` at line 1 column 18"},
      {R"({"clickSpring": {"tension": 1, "friction": 2}})", "missing field `mass` at line 1 column 45"},
      {R"({"clickSpring": [1, 2]})",
       "invalid length 2, expected struct ClickSpringConfig with 3 elements at line 1 column 22"},
      {R"({"animationStyle": "Mellow"})",
       "unknown variant `Mellow`, expected one of `slow`, `smooth`, `mellow`, `quick`, `rapid`, `regular`, `fast`, "
       "`custom` at line 1 column 27"},
      {R"({"type": "arrow"})",
       "unknown variant `arrow`, expected one of `auto`, `pointer`, `circle`, `macos`, `tahoe`, `windows` at line 1 "
       "column 16"},
      {R"({"type": null})", "expected value at line 1 column 10"},
      {R"({"animationStyle": 2})", "expected value at line 1 column 20"},
      {R"({"ripple": null})", "invalid type: null, expected struct CursorRippleConfig at line 1 column 15"},
      {R"({"hide": null})", "invalid type: null, expected a boolean at line 1 column 13"},
      {R"({"ripple": {"color": [255, 0]}})", "invalid length 2, expected an array of length 3 at line 1 column 29"},
      {R"({"ripple": {"color": [255, 0, 0, 0]}})", "trailing characters at line 1 column 34"},
      {R"({"ripple": {"color": [65536, 0, 0]}})", "invalid value: integer `65536`, expected u16 at line 1 column 27"},
      {R"({"size": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 11"},
      {R"({"size": 1.5})", "invalid type: floating point `1.5`, expected u32 at line 1 column 12"},
      {R"({"hide": true, "hide": false})", "duplicate field `hide` at line 1 column 21"},
      {"[false, false, 2, 100, \"auto\", \"mellow\", 1, 1, 1, false, 1, true, 0, 0, null, null, {}, 1]",
       "trailing characters at line 1 column 89"},
      {"5", "invalid type: integer `5`, expected struct CursorConfiguration at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<CursorConfiguration>(c.text), c.error) << c.text;
}

TEST(CursorSettings, NamedSpringStyles) {
  struct Case {
    CursorSpring spring;
    CursorAnimationStyle style;
  };
  const float just_below_one = std::nextafter(1.0F, 0.0F);  // 2^-24 away
  const float just_above_one = std::nextafter(1.0F, 2.0F);  // 2^-23 away: too far
  const Case cases[] = {
      {{200, 2.25F, 40}, CursorAnimationStyle::Slow},
      {{80, 2.5F, 28}, CursorAnimationStyle::Smooth},
      {{470, 3, 70}, CursorAnimationStyle::Mellow},
      {{380, 1, 30}, CursorAnimationStyle::Fast},
      {{380.5F, 1, 30}, CursorAnimationStyle::Custom},
      {{380, just_below_one, 30}, CursorAnimationStyle::Fast},
      {{380, just_above_one, 30}, CursorAnimationStyle::Custom},
      {{380, 1, NAN}, CursorAnimationStyle::Custom},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(animation_style_for(c.spring), c.style) << c.spring.tension << " " << c.spring.mass;
  }
  for (auto style : {CursorAnimationStyle::Slow, CursorAnimationStyle::Smooth, CursorAnimationStyle::Mellow,
                     CursorAnimationStyle::Fast}) {
    ASSERT_TRUE(spring_of(style));
    EXPECT_EQ(animation_style_for(*spring_of(style)), style);
  }
  EXPECT_FALSE(spring_of(CursorAnimationStyle::Custom));
  EXPECT_EQ(animation_style_for(CursorConfiguration{}.spring()), CursorConfiguration{}.animation_style);
}

TEST(CursorSettings, WritesEveryKeyInOrder) {
  EXPECT_EQ(written(CursorConfiguration{}), R"({
  "hide": false,
  "hideWhenIdle": false,
  "hideWhenIdleDelay": 2.0,
  "size": 100,
  "type": "auto",
  "animationStyle": "mellow",
  "tension": 470.0,
  "mass": 3.0,
  "friction": 70.0,
  "raw": false,
  "motionBlur": 1.0,
  "useSvg": true,
  "rotationAmount": 0.15,
  "baseRotation": 0.0,
  "clickSpring": null,
  "stopMovementInLastSeconds": null,
  "ripple": {
    "enabled": false,
    "color": [
      71,
      133,
      255
    ],
    "strength": 0.7,
    "size": 1.0,
    "duration": 0.6
  }
})");

  CursorConfiguration full;
  full.hide = true;
  full.type = CursorType::Windows;
  full.animation_style = CursorAnimationStyle::Custom;
  full.tension = 12.5F;
  full.click_spring = ClickSpringConfig{300, 1.5F, 20};
  full.stop_movement_in_last_seconds = 0.1F;
  full.ripple.enabled = true;
  full.motion_blur = NAN;  // not finite: null
  const std::string text = written(full);
  EXPECT_NE(text.find(R"("clickSpring": {
    "tension": 300.0,
    "mass": 1.5,
    "friction": 20.0
  },
  "stopMovementInLastSeconds": 0.1,
  "ripple": {
    "enabled": true,)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("motionBlur": null,)"), std::string::npos);
  full.motion_blur = 0.25F;
  const auto back = read_ok<CursorConfiguration>(written(full));
  EXPECT_EQ(back, full);
}
