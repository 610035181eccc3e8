#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "rix/project/annotations_json.h"
#include "rix/project/overlay_tracks_json.h"
#include "settings_test_util.h"

using namespace rix::project;
using settings_test::error_of;
using settings_test::ErrorCase;
using settings_test::read_ok;
using settings_test::written;

namespace {

constexpr std::string_view kArrow =
    R"({"id": "a1", "type": "arrow", "x": 10, "y": 20, "width": 30, "height": 40, "strokeColor": "#ff0000",
        "strokeWidth": 2, "fillColor": "transparent", "opacity": 1, "rotation": 0})";

Annotation of_type(AnnotationType type, std::optional<MaskType> mask_type, std::optional<double> level) {
  Annotation a;
  a.id = "a7";
  a.type = type;
  a.mask_type = mask_type;
  a.mask_level = level;
  return a;
}

std::string validation_message(const Annotation& a) {
  auto r = a.validate();
  return r ? std::string("(valid)") : r.error().message();
}

}  // namespace

TEST(AnnotationJson, Reading) {
  const auto a = read_ok<Annotation>(kArrow);
  EXPECT_EQ(a.id, "a1");
  EXPECT_EQ(a.type, AnnotationType::Arrow);
  EXPECT_EQ(a.height, 40.0);
  EXPECT_EQ(a.fill_color, "transparent");
  EXPECT_FALSE(a.text || a.mask_type || a.mask_level || a.points);
  const auto pts = read_ok<Annotation>(
      R"(["d", "draw", 0, 0, 1, 1, "#000", 1, "#fff", 0.5, 0, "hi", {"pixelate": null}, 3, [[1, 2], [3.5, 4]]])");
  EXPECT_EQ(pts.text, "hi");
  EXPECT_EQ(pts.mask_type, MaskType::Pixelate);
  EXPECT_EQ(pts.mask_level, 3.0);
  EXPECT_EQ(pts.points, (std::vector<std::array<double, 2>>{{1, 2}, {3.5, 4}}));
  const auto twelve = read_ok<Annotation>(R"(["d", "draw", 0, 0, 1, 1, "#000", 1, "#fff", 0.5, 0, null])");
  EXPECT_FALSE(twelve.text || twelve.points);
  std::string empty_points(kArrow);
  empty_points.insert(empty_points.size() - 1, R"(, "points": [])");
  const auto ep = read_ok<Annotation>(empty_points);
  ASSERT_TRUE(ep.points);
  EXPECT_TRUE(ep.points->empty());
  std::string null_points(kArrow);
  null_points.insert(null_points.size() - 1, R"(, "points": null, "maskType": "pixelate")");
  const auto np = read_ok<Annotation>(null_points);
  EXPECT_FALSE(np.points);
  EXPECT_EQ(np.mask_type, MaskType::Pixelate);  // not checked while reading
}

TEST(AnnotationJson, Errors) {
  std::string no_opacity(kArrow);
  no_opacity.replace(no_opacity.find(R"("opacity": 1, )"), 14, "");
  std::string three(kArrow);
  three.insert(three.size() - 1, R"(, "points": [[1, 2, 3]])");
  std::string two_short(kArrow);
  two_short.insert(two_short.size() - 1, R"(, "points": [[1]])");
  const ErrorCase cases[] = {
      {no_opacity, "missing field `opacity` at line 2 column 68"},
      {R"({"x": 1})", "missing field `id` at line 1 column 8"},
      {three, "trailing characters at line 2 column 102"},
      {two_short, "invalid length 1, expected an array of length 2 at line 2 column 97"},
      {R"(["d", "draw", 0, 0, 1, 1, "#000", 1, "#fff", 0.5, 0])",
       "invalid length 11, expected struct Annotation with 15 elements at line 1 column 52"},
      {R"(["d", "square"])",
       "unknown variant `square`, expected one of `arrow`, `circle`, `rectangle`, `text`, `mask`, `draw` at line 1 "
       "column 14"},
      {R"(["d", null])", "expected value at line 1 column 7"},
      {R"([null])", "invalid type: null, expected a string at line 1 column 5"},
      {R"(["d", "mask", 0, 0, 1, 1, "#000", 1, "#fff", 0.5, 0, null, "smudge"])",
       "unknown variant `smudge`, expected `blur` or `pixelate` at line 1 column 67"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<Annotation>(c.text), c.error) << c.text;
}

TEST(AnnotationJson, WritesAllFifteenKeys) {
  const auto a = read_ok<Annotation>(kArrow);
  EXPECT_EQ(written(a), R"({
  "id": "a1",
  "type": "arrow",
  "x": 10.0,
  "y": 20.0,
  "width": 30.0,
  "height": 40.0,
  "strokeColor": "#ff0000",
  "strokeWidth": 2.0,
  "fillColor": "transparent",
  "opacity": 1.0,
  "rotation": 0.0,
  "text": null,
  "maskType": null,
  "maskLevel": null,
  "points": null
})");
  Annotation m = a;
  m.type = AnnotationType::Mask;
  m.mask_type = MaskType::Blur;
  m.mask_level = 12;
  m.text = "x";
  m.points = std::vector<std::array<double, 2>>{{0.5, std::numeric_limits<double>::infinity()}};
  const std::string text = written(m);
  EXPECT_NE(text.find(R"("maskType": "blur",
  "maskLevel": 12.0,
  "points": [
    [
      0.5,
      null
    ]
  ])"),
            std::string::npos)
      << text;
  m.points->front()[1] = 2;
  EXPECT_EQ(read_ok<Annotation>(written(m)), m);
}

TEST(Annotation, Validation) {
  using K = AnnotationValidationError::Kind;
  struct Case {
    Annotation a;
    std::string message;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {of_type(AnnotationType::Mask, MaskType::Blur, 12), "(valid)"},
      {of_type(AnnotationType::Mask, MaskType::Pixelate, std::numeric_limits<double>::denorm_min()), "(valid)"},
      {of_type(AnnotationType::Mask, MaskType::Blur, 0), "annotation a7 has invalid maskLevel 0"},
      {of_type(AnnotationType::Mask, MaskType::Blur, -0.0), "annotation a7 has invalid maskLevel -0"},
      {of_type(AnnotationType::Mask, MaskType::Blur, -1.5), "annotation a7 has invalid maskLevel -1.5"},
      {of_type(AnnotationType::Mask, MaskType::Blur, std::nan("")), "annotation a7 has invalid maskLevel NaN"},
      {of_type(AnnotationType::Mask, MaskType::Blur, inf), "annotation a7 has invalid maskLevel inf"},
      {of_type(AnnotationType::Mask, MaskType::Blur, -inf), "annotation a7 has invalid maskLevel -inf"},
      {of_type(AnnotationType::Mask, MaskType::Blur, -1e21),
       "annotation a7 has invalid maskLevel -1000000000000000000000"},
      {of_type(AnnotationType::Mask, MaskType::Blur, -2.5e-7), "annotation a7 has invalid maskLevel -0.00000025"},
      {of_type(AnnotationType::Mask, MaskType::Blur, std::nullopt), "annotation a7 of type mask is missing maskLevel"},
      {of_type(AnnotationType::Mask, std::nullopt, std::nullopt), "annotation a7 of type mask is missing maskType"},
      {of_type(AnnotationType::Mask, std::nullopt, 5), "annotation a7 of type mask is missing maskType"},
      {of_type(AnnotationType::Rectangle, std::nullopt, 5),
       "annotation a7 with type Rectangle cannot include mask data"},
      {of_type(AnnotationType::Draw, MaskType::Blur, std::nullopt),
       "annotation a7 with type Draw cannot include mask data"},
      {of_type(AnnotationType::Text, std::nullopt, std::nullopt), "(valid)"},
      {of_type(AnnotationType::Arrow, std::nullopt, std::nullopt), "(valid)"},
  };
  for (const auto& c : cases) EXPECT_EQ(validation_message(c.a), c.message);
  const auto err = of_type(AnnotationType::Mask, MaskType::Blur, 0).validate().error();
  EXPECT_EQ(err, (AnnotationValidationError{K::MaskLevelInvalid, "a7", 0.0}));
  const auto rect = of_type(AnnotationType::Rectangle, std::nullopt, 5).validate().error();
  EXPECT_EQ(rect.kind, K::MaskDataNotAllowed);
  EXPECT_EQ(rect.annotation_type, AnnotationType::Rectangle);
}

TEST(OverlayTrackJson, ReadAndWrite) {
  const auto tracks = read_ok<std::vector<OverlayTrack>>(R"([{"kind": "text", "track": 0}, ["mask", 0]])");
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0], (OverlayTrack{OverlayTrackKind::Text, 0}));
  EXPECT_NE(tracks[0], tracks[1]);  // same number, different kinds: two tracks
  EXPECT_EQ(error_of<OverlayTrack>(R"({"kind": "image"})"), "missing field `track` at line 1 column 17");
  EXPECT_EQ(error_of<OverlayTrack>(R"({"kind": "video", "track": 1})"),
            "unknown variant `video`, expected one of `mask`, `image`, `text` at line 1 column 16");
  EXPECT_EQ(written(OverlayTrack{OverlayTrackKind::Image, 3}), "{\n  \"kind\": \"image\",\n  \"track\": 3\n}");
}
