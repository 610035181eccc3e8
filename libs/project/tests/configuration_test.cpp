#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "rix/project/configuration.h"
#include "rix/project/configuration_json.h"
#include "settings_test_util.h"
#include "rix/test_support/result.h"

using namespace rix::project;
using settings_test::error_of;
using settings_test::ErrorCase;
using settings_test::read_ok;

namespace {

std::string fixture(const char* name) {
  std::ifstream in(std::filesystem::path(RIX_TEST_DATA_DIR) / "project-config" / name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The top-level keys of a written project, in order.
std::vector<std::string> top_level_keys(const std::string& text) {
  auto doc = rix::json::read_document<rix::json::Content>(text);
  EXPECT_TRUE(doc);
  std::vector<std::string> keys;
  if (doc) {
    for (const auto& [k, v] : doc->map) keys.push_back(k);
  }
  return keys;
}

// Every optional value present and every list holding one element, so the
// written form shows every key of every record.
ProjectConfiguration full_project() {
  ProjectConfiguration p;
  p.aspect_ratio = AspectRatio::Classic;

  p.background.source = GradientSource{{10, 20, 30}, {200, 100, 0}, 45, 0.5F, 2.0F, true, 1.5F};
  p.background.blur = 12.5;
  p.background.padding = 10;
  p.background.rounding = 24;
  p.background.rounding_type = CornerStyle::Rounded;
  p.background.inset = 3;
  p.background.crop = Crop{{10, 20}, {1280, 720}};
  p.background.display_position = XY64{0.25, 0.75};
  p.background.shadow = 50;
  p.background.advanced_shadow = ShadowConfiguration{10, 20, 30};
  p.background.border = BorderConfiguration{true, 2.5F, {1, 2, 3}, 90};
  p.background.frame = FrameConfiguration{FrameStyle::Browser, FrameTheme::Light, "example.org", "Demo \"take\"\t1"};
  p.background.notch = NotchConfiguration{true, 0.5, 120, 30};

  p.camera.hide = true;
  p.camera.mirror = true;
  p.camera.position = {CameraXPosition::Left, CameraYPosition::Top};
  p.camera.manual_position = XY64{0.1, 0.9};
  p.camera.size = 40;
  p.camera.zoom_size = 55;
  p.camera.shape = CameraShape::Source;
  p.camera.rounding_type = CornerStyle::Rounded;
  p.camera.background_blur.mode = BackgroundBlurMode::Heavy;

  p.audio = {true, true, VoiceIsolation::Strong, -6, StereoMode::MonoR, -3};

  p.cursor.hide_when_idle = true;
  p.cursor.size = 150;
  p.cursor.type = CursorType::Tahoe;
  p.cursor.motion_blur = 0.5F;
  p.cursor.click_spring = ClickSpringConfig{700, 1, 30};
  p.cursor.stop_movement_in_last_seconds = 0.75F;
  p.cursor.ripple.enabled = true;

  p.hotkeys.show = true;

  TimelineConfiguration t;
  t.segments = {{0, 1.0, 0.0, 5.5, std::string("Intro"), ClipSpeedAudioMode::MaintainPitch, 0.8, true},
                {1, 2.0, 1.0, 9.0, std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
  t.transitions = {{1, ClipTransitionType::FadeThroughBlack, 0.5}};
  t.zoom_segments = {{1.0, 2.0, 1.5, ZoomManual{0.25F, 0.75F}, GlideDirection::Left, 0.5, true, 0.25}};
  t.scene_segments = {{2.0, 3.0, SceneMode::SplitScreen, SplitLayout{}, 0.3, 0.3}};
  MaskSegment mask;
  mask.start = 0.5;
  mask.end = 1.5;
  mask.track = 1;
  mask.mask_type = MaskKind::Highlight;
  mask.center = {0.5, 0.5};
  mask.size = {0.2, 0.1};
  mask.keyframes.position = {{0.0, 0.4, 0.6}};
  mask.keyframes.size = {{0.5, 0.3, 0.2}};
  mask.keyframes.intensity = {{0.25, 0.75}};
  t.mask_segments = {mask};
  TextSegment text;
  text.start = 3;
  text.end = 4;
  text.track = 2;
  text.content = "Caf\xc3\xa9 \\ \"quoted\"\x01";
  text.background_color = "#112233";
  text.gradient_color = "#445566";
  text.animation_in = TextAnimation::Typewriter;
  text.layout = TextLayout::SplitLeft;
  t.text_segments = {text};
  CaptionTrackSegment caption;
  caption.id = "c1::edl0";
  caption.start = 0.5;
  caption.end = 1.25;
  caption.text = "hello";
  caption.words = {{"hello", 0.5F, 1.25F}};
  caption.fade_duration_override = 0.2F;
  caption.linger_duration_override = 0.1F;
  caption.position_override = "top-center";
  caption.color_override = "#FF0000";
  caption.background_color_override = "#00FF00";
  caption.font_size_override = 32;
  t.caption_segments = {caption};
  KeyboardTrackSegment keys;
  keys.id = "kb-1";
  keys.start = 1;
  keys.end = 2;
  keys.display_text = "Ctrl+C";
  keys.keys = {{"Ctrl", 0}, {"C", 120}};
  keys.fade_duration_override = 0.3F;
  keys.position_override = "bottom-left";
  keys.color_override = "#FFFFFF";
  keys.background_color_override = "#000000";
  keys.font_size_override = 40;
  keys.uppercase_override = false;
  t.keyboard_segments = {keys};
  AudioTrackSegment audio;
  audio.start = 0;
  audio.end = 8;
  audio.track = 1;
  audio.path = "audio/music.mp3";
  audio.name = "Music";
  audio.trim_start = 1.5;
  audio.volume_db = -12;
  audio.fade_in = 0.5;
  audio.fade_out = 1;
  audio.duration = 180;
  t.audio_segments = {audio};
  StyleSegment style;
  style.start = 2;
  style.end = 6;
  style.track = 1;
  style.overrides.camera = Camera{};
  style.overrides.camera_only_padding = 12;
  t.style_segments = {style};
  ImageSegment image;
  image.start = 1;
  image.end = 3;
  image.path = "images/logo.png";
  image.flip_x = true;
  t.image_segments = {image};
  Camera3DSegment shot;
  shot.start = 4;
  shot.end = 7;
  shot.blur.mode = Camera3DBlurMode::TiltShift;
  shot.tracks.roll = {{0.0, 5.0, BezierPoint{0.25, 0.1}, BezierPoint{0.75, 0.9}}};
  shot.transition_in = 0.5;
  t.camera3d_segments = {shot};
  p.timeline = t;

  p.overlay_order = {{OverlayTrackKind::Text, 2}, {OverlayTrackKind::Mask, 1}};
  CaptionsData captions;
  captions.segments = {{"c1", 0.5F, 1.25F, "hello", {{"hello", 0.5F, 1.25F}}}};
  captions.settings.manual_position = XY32{0.5F, 0.1F};
  captions.source_timed = true;
  p.captions = captions;
  p.keyboard = KeyboardData{};
  p.clips = {{0, {0.1F, -0.05F, 0.0F}, true}};
  Annotation arrow;
  arrow.id = "a1";
  arrow.stroke_color = "#FF0000";
  arrow.fill_color = "#00000000";
  arrow.stroke_width = 4;
  arrow.opacity = 1;
  arrow.text = "look";
  arrow.points = std::vector<std::array<double, 2>>{{1.0, 2.0}, {3.5, 4.0}};
  Annotation mask_note;
  mask_note.id = "m1";
  mask_note.type = AnnotationType::Mask;
  mask_note.mask_type = MaskType::Pixelate;
  mask_note.mask_level = 8;
  p.annotations = {arrow, mask_note};
  p.screen_motion_blur = 0.5F;
  p.screen_movement_spring = {180, 30, 2};
  p.color_correction.screen.preset = "warm";
  p.color_correction.screen.exposure = 0.1F;
  p.color_correction.grade_cursor = false;
  return p;
}

}  // namespace

TEST(ProjectConfiguration, DefaultProject) {
  const ProjectConfiguration p;
  EXPECT_FALSE(p.aspect_ratio);
  EXPECT_EQ(p.background, BackgroundConfiguration{});
  EXPECT_EQ(p.camera.position.x, CameraXPosition::Right);
  EXPECT_EQ(p.camera.position.y, CameraYPosition::Bottom);
  EXPECT_EQ(p.camera.size, 30.0F);
  EXPECT_EQ(p.cursor.animation_style, CursorAnimationStyle::Mellow);
  EXPECT_FALSE(p.hotkeys.show);
  EXPECT_FALSE(p.timeline);
  EXPECT_FALSE(p.captions);
  EXPECT_FALSE(p.keyboard);
  EXPECT_TRUE(p.overlay_order.empty() && p.clips.empty() && p.annotations.empty() && p.hidden_text_segments.empty());
  EXPECT_EQ(p.screen_motion_blur, 1.0F);
  EXPECT_EQ(p.screen_movement_spring, (ScreenMovementSpring{200, 40, 2.25F}));
  EXPECT_EQ(p.color_correction.screen.preset, "none");
  EXPECT_TRUE(p.color_correction.grade_cursor);
  EXPECT_EQ(p.text_size_version, 1u);
  EXPECT_EQ(p.text_anim_version, 1u);
  // A copy is deep.
  ProjectConfiguration copy = full_project();
  const ProjectConfiguration original = copy;
  copy.timeline->text_segments[0].content = "changed";
  EXPECT_NE(copy, original);
}

TEST(ProjectConfiguration, AspectRatioShapes) {
  const std::pair<AspectRatio, AspectRatioShape> cases[] = {
      {AspectRatio::Wide, {16, 9}},   {AspectRatio::Vertical, {9, 16}}, {AspectRatio::Square, {1, 1}},
      {AspectRatio::Classic, {4, 3}}, {AspectRatio::Tall, {3, 4}},
  };
  for (const auto& [ratio, shape] : cases) {
    EXPECT_EQ(aspect_ratio_shape(ratio).width, shape.width);
    EXPECT_EQ(aspect_ratio_shape(ratio).height, shape.height);
  }
}

TEST(ProjectConfiguration, MissingKeysTakeTheDefaultProjectButVersionsReadZero) {
  ProjectConfiguration expected;
  expected.text_size_version = 0;
  expected.text_anim_version = 0;
  EXPECT_EQ(read_ok<ProjectConfiguration>("{}"), expected);
  EXPECT_EQ(read_ok<ProjectConfiguration>("[]"), expected);  // the array form may stop anywhere
  EXPECT_EQ(
      read_ok<ProjectConfiguration>(R"({"aspect_ratio": "wide", "AspectRatio": "tall", "other": [1, {"x": null}]})"),
      expected);  // no other spelling of a key is accepted

  auto p =
      read_ok<ProjectConfiguration>(R"({"textSizeVersion": 1, "textAnimVersion": 7, "aspectRatio": {"square": null},
    "hiddenTextSegments": [3, 18446744073709551615], "screenMotionBlur": 0.25, "timeline": null, "captions": null})");
  EXPECT_EQ(p.text_size_version, 1u);
  EXPECT_EQ(p.text_anim_version, 7u);
  EXPECT_EQ(p.aspect_ratio, AspectRatio::Square);
  EXPECT_EQ(p.hidden_text_segments, (std::vector<std::uint64_t>{3, 18446744073709551615ULL}));
  EXPECT_EQ(p.screen_motion_blur, 0.25F);

  auto arr = read_ok<ProjectConfiguration>(R"(["vertical", {"padding": 5}])");
  EXPECT_EQ(arr.aspect_ratio, AspectRatio::Vertical);
  EXPECT_EQ(arr.background.padding, 5.0);
  EXPECT_EQ(arr.camera, Camera{});

  // Older camera keys read as the current ones.
  auto legacy = read_ok<ProjectConfiguration>(R"({"camera": {"zoom_size": 44, "rounding_type": "rounded"}})");
  EXPECT_EQ(legacy.camera.zoom_size, 44.0F);
  EXPECT_EQ(legacy.camera.rounding_type, CornerStyle::Rounded);
}

TEST(ProjectConfiguration, ReadErrors) {
  const ErrorCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"aspectRatio\": \"wide\"", "EOF while parsing an object at line 1 column 22"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"null", "invalid type: null, expected struct ProjectConfiguration at line 1 column 4"},
      {"\"wide\"", "invalid type: string \"wide\", expected struct ProjectConfiguration at line 1 column 6"},
      {R"({"aspectRatio": "portrait"})",
       "unknown variant `portrait`, expected one of `wide`, `vertical`, `square`, `classic`, `tall` at line 1 column "
       "26"},
      {R"({"aspectRatio": 1})", "expected value at line 1 column 17"},
      {R"({"background": null})", "invalid type: null, expected struct BackgroundConfiguration at line 1 column 19"},
      {R"({"screenMovementSpring": {"stiffness": 1, "damping": 2}})", "missing field `mass` at line 1 column 55"},
      {R"({"screenMotionBlur": "1"})", "invalid type: string \"1\", expected f32 at line 1 column 24"},
      {R"({"textSizeVersion": 1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 23"},
      {R"({"textAnimVersion": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 22"},
      {R"({"hiddenTextSegments": [1, -2]})", "invalid value: integer `-2`, expected u64 at line 1 column 29"},
      {R"({"hiddenTextSegments": null})", "invalid type: null, expected a sequence at line 1 column 27"},
      {R"({"clips": {}})", "invalid type: map, expected a sequence at line 1 column 10"},
      {R"({"overlayOrder": [{"kind": "video", "track": 0}]})",
       "unknown variant `video`, expected one of `mask`, `image`, `text` at line 1 column 34"},
      {R"({"hotkeys": {"show": true}, "hotkeys": {}})", "duplicate field `hotkeys` at line 1 column 37"},
      {R"({"camera": {"zoomSize": 1, "zoom_size": 2}})", "duplicate field `zoomSize` at line 1 column 38"},
      {R"({"timeline": {"segments": []}})", "missing field `zoomSegments` at line 1 column 29"},
      {R"({"annotations": [{"id": "a"}]})", "missing field `type` at line 1 column 28"},
      {"[null, {}, {}, {}, {}, {}, null, [], null, null, [], [], [], 1, {\"stiffness\": 1, \"damping\": 1, \"mass\": "
       "1}, {}, 1, 1, 1]",
       "trailing characters at line 1 column 118"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<ProjectConfiguration>(c.text), c.error) << c.text;
}

TEST(ProjectConfiguration, WrittenFormOfTheDefaultProject) {
  ProjectConfiguration p;
  p.hidden_text_segments = {1, 2};
  const auto text = *p.to_pretty_json();
  EXPECT_EQ(top_level_keys(text), (std::vector<std::string>{"aspectRatio", "background", "camera", "audio", "cursor",
                                                            "hotkeys", "timeline", "captions", "keyboard", "clips",
                                                            "annotations", "screenMotionBlur", "screenMovementSpring",
                                                            "colorCorrection", "textSizeVersion", "textAnimVersion"}));
  EXPECT_EQ(text.substr(0, 24), "{\n  \"aspectRatio\": null,");
  EXPECT_NE(text.find("\n  \"timeline\": null,\n  \"captions\": null,\n  \"keyboard\": null,\n  \"clips\": [],\n"
                      "  \"annotations\": [],\n  \"screenMotionBlur\": 1.0,\n"),
            std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 49), "\n  \"textSizeVersion\": 1,\n  \"textAnimVersion\": 1\n}");
  // What is written reads back as the same project, less the hidden segments.
  p.hidden_text_segments.clear();
  EXPECT_EQ(read_ok<ProjectConfiguration>(text), p);
}

TEST(ProjectConfiguration, FullProjectRoundTripIsByteExact) {
  ProjectConfiguration p = full_project();
  p.hidden_text_segments = {7};
  auto text = p.to_pretty_json();
  ASSERT_OK(text);
  if (*text != fixture("full-project.json")) {
    // Left for comparison with the fixture.
    const auto actual = std::filesystem::path(::testing::TempDir()) / "full-project.actual.json";
    std::ofstream(actual, std::ios::binary) << *text;
    ADD_FAILURE() << "written text differs from the fixture; see " << actual;
  }
  auto back = ProjectConfiguration::from_json(*text);
  ASSERT_OK(back);
  p.hidden_text_segments.clear();  // read, never written
  EXPECT_EQ(*back, p);
  EXPECT_EQ(*back->to_pretty_json(), *text);
}
