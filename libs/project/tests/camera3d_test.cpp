#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "rix/project/camera3d_json.h"

#include "settings_test_util.h"

using namespace rix::project;
using settings_test::read_ok;
using settings_test::written;

namespace {

Camera3DKeyframe key(double time, double value) { return Camera3DKeyframe{time, value, {}, {}}; }

}  // namespace

TEST(Camera3DSegmentJson, MinimalShotReadsDefaultsAndWritesEmptyTracks) {
  for (const char* text :
       {R"({"start": 2, "end": 6})", "[2, 6]", R"({"start": 2, "end": 6, "blur": {}, "tracks": []})"}) {
    const auto shot = read_ok<Camera3DSegment>(text);
    EXPECT_EQ(shot, (Camera3DSegment{2.0, 6.0})) << text;
    EXPECT_TRUE(shot.enabled);
    EXPECT_EQ(shot.properties.fov, 45.0);
    EXPECT_EQ(shot.properties.zoom, 2.0);
    EXPECT_EQ(shot.blur.mode, Camera3DBlurMode::None);
    EXPECT_EQ(shot.blur.focus_x, 0.37);
    EXPECT_EQ(shot.blur.focus_y, 0.5);
  }
  EXPECT_EQ(
      written(Camera3DSegment{2.0, 6.0}),
      "{\n  \"start\": 2.0,\n  \"end\": 6.0,\n  \"enabled\": true,\n  \"properties\": {\n"
      "    \"tiltX\": 0.0,\n    \"tiltY\": 0.0,\n    \"roll\": 0.0,\n    \"rotateX\": 0.0,\n    \"rotateY\": 0.0,\n"
      "    \"fov\": 45.0,\n    \"zoom\": 2.0,\n    \"panX\": 0.0,\n    \"panY\": 0.0\n  },\n  \"blur\": {\n"
      "    \"mode\": \"none\",\n    \"strength\": 0.0,\n    \"falloff\": 0.0,\n    \"focusX\": 0.37,\n"
      "    \"focusY\": 0.5,\n    \"focusSize\": 0.5,\n    \"angle\": 0.0,\n    \"dirPosition\": 0.5,\n"
      "    \"bokeh\": false\n  },\n  \"tracks\": {},\n  \"transitionIn\": 0.0,\n  \"transitionOut\": 0.0\n}");
}

TEST(Camera3DSegmentJson, NestedRecords) {
  const auto shot = read_ok<Camera3DSegment>(R"({"start": 0, "end": 4, "enabled": false, "properties": {"fov": 60},
      "blur": {"mode": {"tiltShift": null}, "bokeh": true},
      "tracks": {"depth": [1], "zoom": [{"time": 1, "value": 2, "outEasing": [0.42, 0], "inEasing": null}, [0, 1]]}})");
  EXPECT_FALSE(shot.enabled);
  EXPECT_EQ(shot.properties, (Camera3DProperties{.fov = 60.0}));
  EXPECT_EQ(shot.blur.mode, Camera3DBlurMode::TiltShift);
  EXPECT_TRUE(shot.blur.bokeh);
  // Kept in the order of the text; only the zoom track is set.
  EXPECT_EQ(shot.tracks.zoom, (Camera3DTrack{{1.0, 2.0, BezierPoint{0.42, 0.0}, {}}, key(0, 1)}));
  Camera3DTracks only_zoom;
  only_zoom.zoom = shot.tracks.zoom;
  EXPECT_EQ(shot.tracks, only_zoom);
  EXPECT_EQ(read_ok<Camera3DProperties>("[1]"), (Camera3DProperties{.tilt_x = 1.0}));
  EXPECT_EQ(read_ok<Camera3DKeyframe>("[0.5, 1]"), key(0.5, 1));

  Camera3DSegment full{1.0, 3.0};
  full.tracks.blur_dir_position = {Camera3DKeyframe{0.0, 0.5, BezierPoint{0.25, 0.0}, BezierPoint{0.75, 1.0}}};
  full.tracks.tilt_x = {key(0, 1)};
  const std::string text = written(full);
  EXPECT_NE(text.find("  \"tracks\": {\n    \"tiltX\": [\n      {\n        \"time\": 0.0,\n        \"value\": 1.0\n"
                      "      }\n    ],\n    \"blurDirPosition\": [\n      {\n        \"time\": 0.0,\n"
                      "        \"value\": 0.5,\n        \"outEasing\": [\n          0.25,\n          0.0\n        ],\n"
                      "        \"inEasing\": [\n          0.75,\n          1.0\n        ]\n      }\n    ]\n  },\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(read_ok<Camera3DSegment>(text), full);
}

TEST(Camera3DSegmentJson, ReadErrors) {
  struct Case {
    const char* what;
    std::string error;
    std::string text;
  };
  const Case cases[] = {
      {"no start or end", "missing field `start` at line 1 column 2", "{}"},
      {"empty array", "invalid length 0, expected struct Camera3DSegment with 8 elements at line 1 column 2", "[]"},
      {"null enabled", "invalid type: null, expected a boolean at line 1 column 38",
       R"({"start": 0, "end": 1, "enabled": null})"},
      {"null properties", "invalid type: null, expected struct Camera3DProperties at line 1 column 41",
       R"({"start": 0, "end": 1, "properties": null})"},
      {"null tracks", "invalid type: null, expected struct Camera3DTracks at line 1 column 37",
       R"({"start": 0, "end": 1, "tracks": null})"},
      {"null track", "invalid type: null, expected a sequence at line 1 column 46",
       R"({"start": 0, "end": 1, "tracks": {"zoom": null}})"},
      {"short keyframe", "invalid length 1, expected struct Camera3DKeyframe with 4 elements at line 1 column 48",
       R"({"start": 0, "end": 1, "tracks": {"zoom": [[0.5]]}})"},
      {"keyframe without value", "missing field `value` at line 1 column 53",
       R"({"start": 0, "end": 1, "tracks": {"fov": [{"time": 1}]}})"},
      {"short handle", "invalid length 1, expected an array of length 2 at line 1 column 85",
       R"({"start": 0, "end": 1, "tracks": {"fov": [{"time": 1, "value": 2, "outEasing": [0.42]}]}})"},
      {"long handle", "trailing characters at line 1 column 90",
       R"({"start": 0, "end": 1, "tracks": {"fov": [{"time": 1, "value": 2, "outEasing": [0.42, 0, 1]}]}})"},
      {"handle as an object", "invalid type: map, expected an array of length 2 at line 1 column 79",
       R"({"start": 0, "end": 1, "tracks": {"fov": [{"time": 1, "value": 2, "outEasing": {"x": 0.42, "y": 0}}]}})"},
      {"blur mode in lower case",
       "unknown variant `tiltshift`, expected one of `none`, `radial`, `directional`, `tiltShift` at line 1 column 51",
       R"({"start": 0, "end": 1, "blur": {"mode": "tiltshift"}})"},
      {"string time", "invalid type: string \"0\", expected f64 at line 1 column 46",
       R"({"start": 0, "end": 1, "tracks": {"fov": [["0", 1]]}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(settings_test::error_of<Camera3DSegment>(c.text), c.error) << c.what;
}

TEST(BezierEasing, EndsSymmetryAndKnownCurves) {
  EXPECT_EQ(cubic_bezier_ease(kDefaultEaseOut, kDefaultEaseIn, -0.5), 0.0);
  EXPECT_EQ(cubic_bezier_ease(kDefaultEaseOut, kDefaultEaseIn, 0.0), 0.0);
  EXPECT_EQ(cubic_bezier_ease(kDefaultEaseOut, kDefaultEaseIn, 0.5), 0.5);
  EXPECT_EQ(cubic_bezier_ease(kDefaultEaseOut, kDefaultEaseIn, 1.0), 1.0);
  // With x handles at thirds the curve's x is its parameter: E(u) = y(u).
  for (double u : {0.1, 0.25, 0.6, 0.9}) {
    const double y = 3 * (1 - u) * u * u + u * u * u;
    EXPECT_NEAR(cubic_bezier_ease({1.0 / 3, 0.0}, {2.0 / 3, 1.0}, u), y, 1e-12) << u;
  }
  // Mirror-symmetric handles, including ones whose slope flattens so Newton
  // gives way to bisection: E(u) + E(1 - u) = 1.
  for (const auto& [p1, p2] :
       {std::pair{kDefaultEaseOut, kDefaultEaseIn}, std::pair{BezierPoint{1, 0}, BezierPoint{0, 1}},
        std::pair{BezierPoint{0.9, 0.1}, BezierPoint{0.1, 0.9}}}) {
    for (double u : {0.05, 0.3, 0.45, 0.49}) {
      const double a = cubic_bezier_ease(p1, p2, u);
      EXPECT_GE(a, 0.0);
      EXPECT_LE(a, 1.0);
      EXPECT_NEAR(a + cubic_bezier_ease(p1, p2, 1 - u), 1.0, 1e-3) << p1[0] << " " << u;
    }
  }
}

TEST(Camera3DSampling, TrackValues) {
  const Camera3DTrack track{key(0, 0), key(2, 10)};
  struct Case {
    double tau;
    double value;
  };
  for (const auto& c : {Case{-1, 0}, Case{0, 0}, Case{1, 5}, Case{2, 10}, Case{7, 10}}) {
    EXPECT_EQ(sample_track(track, 99, c.tau), c.value) << c.tau;
  }
  EXPECT_EQ(sample_track({}, 45, 1), 45);
  // Stored order does not matter.
  const Camera3DTrack shuffled{key(2, 10), key(3, 0), key(0, 0)};
  for (double tau : {-1.0, 0.5, 1.0, 1.5, 2.0, 2.5, 4.0}) {
    EXPECT_EQ(sample_track(shuffled, 0, tau), sample_track({key(0, 0), key(2, 10), key(3, 0)}, 0, tau)) << tau;
  }
  // Keyframes at one time: no division by zero, the earlier stored one first.
  const Camera3DTrack same{key(0, 0), key(1, 5), key(1, 10)};
  EXPECT_EQ(sample_track(same, 0, 1), 5);
  EXPECT_EQ(sample_track(same, 0, 1.5), 10);
  // The left keyframe's out handle and the right one's in handle shape the span.
  const Camera3DTrack eased{{0, 0, BezierPoint{1.0 / 3, 0}, {}}, {1, 4, {}, BezierPoint{2.0 / 3, 1}}};
  EXPECT_NEAR(sample_track(eased, 0, 0.25), 4 * 0.15625, 1e-12);
}

TEST(Camera3DSampling, SegmentChannelsFallBackToStaticValues) {
  Camera3DSegment shot{0.0, 4.0};
  shot.properties.pan_x = 0.2;
  shot.blur.focus_size = 0.8;
  shot.tracks.zoom = {key(0, 1), key(2, 3)};
  shot.tracks.blur_angle = {key(0, 90)};
  const auto pose = shot.pose_at(1.0);
  EXPECT_EQ(pose.zoom, 2.0);
  EXPECT_EQ(pose.fov, 45.0);
  EXPECT_EQ(pose.pan_x, 0.2);
  const auto blur = shot.blur_at(3.0);
  EXPECT_EQ(blur.angle, 90.0);
  EXPECT_EQ(blur.focus_size, 0.8);
  EXPECT_EQ(shot.value_at(Camera3DChannel::BlurFocusX, 1.0), 0.37);
  EXPECT_EQ(shot.value_at(Camera3DChannel::Zoom, 5.0), 3.0);
}

TEST(Camera3DSampling, ActiveShotAndWeight) {
  Camera3DSegment off{0.0, 10.0};
  off.enabled = false;
  Camera3DSegment eased{1.0, 5.0};
  eased.transition_in = 1.0;
  eased.transition_out = 1.0;
  Camera3DSegment clamped{6.0, 7.0};
  clamped.transition_in = 5.0;  // at most half the shot
  clamped.transition_out = -1.0;
  const std::vector<Camera3DSegment> shots{off, eased, clamped, Camera3DSegment{6.5, 9.0}};

  EXPECT_FALSE(camera3d_at(shots, 0.5));
  EXPECT_FALSE(camera3d_at(shots, 9.5));
  struct Case {
    double t;
    const Camera3DSegment* shot;
    double local;
    double weight;
  };
  const Case cases[] = {
      {1.0, &shots[1], 0.0, 0.0}, {1.5, &shots[1], 0.5, 0.5},   {3.0, &shots[1], 2.0, 1.0}, {4.5, &shots[1], 3.5, 0.5},
      {5.0, &shots[1], 4.0, 0.0}, {6.25, &shots[2], 0.25, 0.5}, {7.0, &shots[2], 1.0, 1.0}, {8.0, &shots[3], 1.5, 1.0},
  };
  for (const auto& c : cases) {
    const auto a = camera3d_at(shots, c.t);
    ASSERT_TRUE(a) << c.t;
    EXPECT_EQ(a->segment, c.shot) << c.t;
    EXPECT_EQ(a->local_time, c.local) << c.t;
    EXPECT_NEAR(a->weight, c.weight, 1e-9) << c.t;
  }
}
