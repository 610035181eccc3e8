#include "rix/cursor_info/shape.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using rix::cursor_info::CursorFamilyTarget;
using rix::cursor_info::CursorShape;
using rix::cursor_info::CursorShapeMacOS;
using rix::cursor_info::CursorShapeWindows;
using rix::cursor_info::in_family;
using rix::cursor_info::macos_shape_from_hash;
using rix::cursor_info::macos_shape_from_rgba;
using rix::cursor_info::macos_shape_from_x_cursor_name;
using rix::cursor_info::resolve;
using M = CursorShapeMacOS;
using W = CursorShapeWindows;
constexpr auto kClassic = CursorFamilyTarget::MacOSClassic;
constexpr auto kTahoe = CursorFamilyTarget::MacOSTahoe;
constexpr auto kWindows = CursorFamilyTarget::Windows;

TEST(CursorShapeLookup, DigestsOfTheWrongLengthOrCaseGiveNoShape) {
  const std::string hex64(64, 'a');
  for (const std::string& text : {hex64.substr(1), hex64 + "a", std::string(64, 'A'), hex64, std::string()}) {
    EXPECT_FALSE(macos_shape_from_hash(text)) << text;
  }
}

TEST(CursorShapeLookup, PixelsAreLookedUpOnlyAsA64By64RgbaImage) {
  const std::vector<std::uint8_t> small(32 * 32 * 4, 0xff);
  const std::vector<std::uint8_t> short_image(16383, 0xff);
  const std::vector<std::uint8_t> full(16384, 0xff);
  EXPECT_FALSE(macos_shape_from_rgba(32, 32, small));
  EXPECT_FALSE(macos_shape_from_rgba(64, 64, short_image));
  EXPECT_FALSE(macos_shape_from_rgba(64, 64, full));  // no system cursor of this platform is known by pixels
}

TEST(CursorShapeLookup, XCursorNamesGiveTheirShapes) {
  const std::pair<const char*, std::optional<M>> cases[] = {
      {"left_ptr", M::Arrow},
      {"default", M::Arrow},
      {"xterm", M::IBeam},
      {"text", M::IBeam},
      {"hand2", M::PointingHand},
      {"pointer", M::PointingHand},
      {"crosshair", M::Crosshair},
      {"sb_h_double_arrow", M::ResizeLeftRight},
      {"ns-resize", M::ResizeUpDown},
      {"n-resize", M::ResizeUp},
      {"grab", M::OpenHand},
      {"grabbing", M::ClosedHand},
      {"not-allowed", M::OperationNotAllowed},
      {"copy", M::DragCopy},
      {"alias", M::DragLink},
      {"context-menu", M::ContextualMenu},
      {"vertical-text", M::IBeamVerticalForVerticalLayout},
      {"zoom-in", M::TahoeZoomIn},
      {"watch", std::nullopt},
      {"nwse-resize", std::nullopt},
      {"", std::nullopt},
      {"XTERM", std::nullopt},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(macos_shape_from_x_cursor_name(name), expected) << name;
}

TEST(CursorShapeFamilies, ConvertsBetweenFamilies) {
  struct Case {
    CursorShape from;
    CursorFamilyTarget target;
    CursorShape expected;
  };
  const Case cases[] = {
      {{M::DisappearingItem}, kClassic, {M::Arrow}},  // no drawing: the target's arrow
      {{M::DisappearingItem}, kWindows, {W::Arrow}},
      {{M::DisappearingItem}, kTahoe, {M::TahoeArrow}},
      {{W::ScrollNS}, kWindows, {W::Arrow}},
      {{W::Wait}, kWindows, {W::Wait}},
      {{M::TahoeZoomIn}, kClassic, {M::Arrow}},
      {{M::TahoeZoomIn}, kTahoe, {M::TahoeZoomIn}},
      {{M::TahoeZoomOut}, kWindows, {W::Arrow}},
      {{M::IBeam}, kTahoe, {M::TahoeIBeam}},
      {{M::TahoeIBeam}, kClassic, {M::IBeam}},
      {{M::TahoeResizeUp}, kClassic, {M::ResizeUp}},
      {{M::ResizeLeft}, kTahoe, {M::TahoeResizeLeft}},
      {{M::ContextualMenu}, kTahoe, {M::TahoeContextualMenu}},
      {{M::ClosedHand}, kWindows, {W::SizeAll}},
      {{M::TahoeOpenHand}, kWindows, {W::SizeAll}},
      {{M::Crosshair}, kWindows, {W::Cross}},
      {{M::IBeamVerticalForVerticalLayout}, kWindows, {W::IBeam}},
      {{M::OperationNotAllowed}, kWindows, {W::No}},
      {{M::TahoePointingHand}, kWindows, {W::Hand}},
      {{M::ResizeUpDown}, kWindows, {W::SizeNS}},
      {{M::TahoeResizeRight}, kWindows, {W::SizeWE}},
      {{M::DragLink}, kWindows, {W::Arrow}},
      {{W::IBeam}, kClassic, {M::IBeam}},
      {{W::Cross}, kTahoe, {M::TahoeCrosshair}},
      {{W::SizeWE}, kClassic, {M::ResizeLeftRight}},
      {{W::SizeNS}, kTahoe, {M::TahoeResizeUpDown}},
      {{W::SizeAll}, kClassic, {M::OpenHand}},
      {{W::No}, kTahoe, {M::TahoeOperationNotAllowed}},
      {{W::Hand}, kClassic, {M::PointingHand}},
      {{W::Help}, kClassic, {M::Arrow}},
      {{W::Pen}, kTahoe, {M::TahoeArrow}},
      {{W::SizeNWSE}, kClassic, {M::Arrow}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(in_family(c.from, c.target), c.expected) << c.from.to_string() << " -> " << static_cast<int>(c.target)
                                                       << " gave " << in_family(c.from, c.target).to_string();
  }
}

TEST(CursorShapeDrawings, EachDrawingHasItsCanvasAndHotspot) {
  struct Case {
    CursorShape shape;
    int width, height;
    double hx, hy;
  };
  const Case cases[] = {
      {{M::Arrow}, 18, 25, 0.302, 0.226},
      {{M::ContextualMenu}, 32, 32, 0.278, 0.295},
      {{M::TahoeDragCopy}, 32, 32, 0.255, 0.1},
      {{M::IBeam}, 16, 24, 0.484, 0.52},
      {{M::PointingHand}, 22, 23, 0.342, 0.172},
      {{M::TahoeResizeUpDown}, 32, 32, 0.5, 0.5},
      {{M::TahoeArrow}, 17, 24, 0.32, 0.192},
      {{M::TahoeContextualMenu}, 32, 43, 0.495, 0.352},
      {{M::TahoeZoomOut}, 151, 151, 0.551, 0.552},
      {{M::TahoeZoomIn}, 150, 150, 0.549, 0.55},
      {{W::Arrow}, 18, 25, 0.288, 0.189},
      {{W::Wait}, 76, 123, 0.5, 0.52},
      {{W::SizeWE}, 127, 55, 0.5, 0.5},
      {{W::Pen}, 105, 106, 0.055, 0.945},
      {{W::Hand}, 20, 24, 0.441, 0.143},
  };
  for (const auto& c : cases) {
    const auto drawing = resolve(c.shape);
    ASSERT_TRUE(drawing) << c.shape.to_string();
    EXPECT_DOUBLE_EQ(drawing->hotspot_x, c.hx) << c.shape.to_string();
    EXPECT_DOUBLE_EQ(drawing->hotspot_y, c.hy) << c.shape.to_string();
    const auto head = fmt::format("width=\"{0}\" height=\"{1}\" viewBox=\"0 0 {0} {1}\"", c.width, c.height);
    EXPECT_NE(drawing->svg.find(head), std::string_view::npos) << drawing->svg;
    EXPECT_TRUE(drawing->svg.starts_with("<svg ")) << c.shape.to_string();
    EXPECT_TRUE(drawing->svg.ends_with("</svg>")) << c.shape.to_string();
  }
  // Shared drawings are the same document.
  EXPECT_EQ(resolve({M::DragLink})->svg, resolve({M::TahoeDragLink})->svg);
}

TEST(CursorShapeDrawings, ShapesWithoutADrawing) {
  for (const CursorShape shape :
       {CursorShape{M::DisappearingItem}, CursorShape{M::TahoeDisappearingItem}, CursorShape{W::ScrollNS},
        CursorShape{W::ScrollWE}, CursorShape{W::ScrollNSEW}, CursorShape{W::ArrowCD}}) {
    EXPECT_FALSE(resolve(shape)) << shape.to_string();
  }
  int drawn = 0;
  for (int i = 0; i <= static_cast<int>(M::TahoeZoomIn); ++i) drawn += resolve({static_cast<M>(i)}) ? 1 : 0;
  EXPECT_EQ(drawn, 36);
}

}  // namespace
