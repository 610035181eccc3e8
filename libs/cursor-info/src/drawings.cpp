// Each drawing is made once, on first use, from a few strokes placed on the
// shape's canvas so that the point the cursor acts at lies on its hotspot:
// the arrow's tip, the crosshair's centre, the middle of a resize arrow.

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "drawings.h"

namespace rix::cursor_info {
namespace {

enum class Glyph {
  Arrow,
  ContextMenu,
  ClosedHand,
  OpenHand,
  Crosshair,
  DragCopy,
  DragLink,
  IBeam,
  IBeamVertical,
  NotAllowed,
  PointingHand,
  ResizeDown,
  ResizeLeft,
  ResizeLeftRight,
  ResizeRight,
  ResizeUp,
  ResizeUpDown,
  ResizeNWSE,
  ResizeNESW,
  ResizeAll,
  ZoomIn,
  ZoomOut,
  Wait,
  UpArrow,
  AppStarting,
  Help,
  Pin,
  Person,
  Pen,
};

struct Canvas {
  Glyph glyph;
  int width;
  int height;
  double hx;
  double hy;
};

constexpr const char* kFill = "fill=\"#000\" stroke=\"#fff\" stroke-linejoin=\"round\"";

// A drawing in progress: coordinates in canvas units, the hotspot (x0, y0)
// and a unit length u that fits the canvas.
class Svg {
 public:
  explicit Svg(const Canvas& s)
      : w_(s.width), h_(s.height), x0_(s.hx * s.width), y0_(s.hy * s.height), u_(std::min(s.width, s.height) / 32.0) {}

  double x0() const { return x0_; }
  double y0() const { return y0_; }
  double u() const { return u_; }

  void polygon(const std::vector<std::array<double, 2>>& points) {
    std::string p;
    for (const auto& [x, y] : points) p += fmt::format("{:.2f},{:.2f} ", x, y);
    if (!p.empty()) p.pop_back();
    body_ += fmt::format("<polygon points=\"{}\" {} stroke-width=\"{:.2f}\"/>", p, kFill, u_);
  }
  void line(double x1, double y1, double x2, double y2, double width) {
    body_ += fmt::format(
        "<line x1=\"{:.2f}\" y1=\"{:.2f}\" x2=\"{:.2f}\" y2=\"{:.2f}\" stroke=\"#000\" stroke-width=\"{:.2f}\" "
        "stroke-linecap=\"round\"/>",
        x1, y1, x2, y2, width);
  }
  void circle(double cx, double cy, double r, const char* fill, double stroke_width) {
    body_ += fmt::format(
        "<circle cx=\"{:.2f}\" cy=\"{:.2f}\" r=\"{:.2f}\" fill=\"{}\" stroke=\"#000\" stroke-width=\"{:.2f}\"/>", cx,
        cy, r, fill, stroke_width);
  }
  void rect(double x, double y, double w, double h, double radius) {
    body_ += fmt::format(
        "<rect x=\"{:.2f}\" y=\"{:.2f}\" width=\"{:.2f}\" height=\"{:.2f}\" rx=\"{:.2f}\" {} stroke-width=\"{:.2f}\"/>",
        x, y, w, h, radius, kFill, u_);
  }
  void text(double x, double y, double size, const char* t) {
    body_ += fmt::format(
        "<text x=\"{:.2f}\" y=\"{:.2f}\" font-family=\"sans-serif\" font-weight=\"bold\" font-size=\"{:.2f}\" "
        "fill=\"#000\">{}</text>",
        x, y, size, t);
  }

  // The arrow pointer with its tip at (x, y), `length` long.
  void arrow(double x, double y, double length) {
    const double k = length / 20.0;
    polygon({{x, y},
             {x, y + 17 * k},
             {x + 4 * k, y + 13 * k},
             {x + 7 * k, y + 20 * k},
             {x + 9.5 * k, y + 19 * k},
             {x + 6.5 * k, y + 12 * k},
             {x + 12 * k, y + 12 * k}});
  }
  // A straight arrow from the centre (cx, cy) towards (dx, dy), with a head.
  void arrow_head(double cx, double cy, double dx, double dy, double length) {
    const double n = std::hypot(dx, dy);
    const double ux = dx / n, uy = dy / n;
    const double tx = cx + ux * length, ty = cy + uy * length;
    const double head = length * 0.45;
    line(cx, cy, tx - ux * head * 0.5, ty - uy * head * 0.5, 2.5 * u_);
    polygon({{tx, ty},
             {tx - ux * head - uy * head * 0.6, ty - uy * head + ux * head * 0.6},
             {tx - ux * head + uy * head * 0.6, ty - uy * head - ux * head * 0.6}});
  }
  void hand(bool pointing, bool open) {
    const double u = u_;
    if (pointing) {
      // The raised finger's tip is the hotspot.
      rect(x0_ - 1.8 * u, y0_, 3.6 * u, 11 * u, 1.8 * u);
      rect(x0_ - 2 * u, y0_ + 8 * u, std::min(11.0 * u, w_ - x0_ + 1.5 * u), std::min(11.0 * u, h_ - y0_ - 8 * u),
           2.5 * u);
      return;
    }
    const double finger = open ? 9 * u : 4 * u;
    for (int i = 0; i < 4; ++i) rect(x0_ - 6.5 * u + i * 3.4 * u, y0_ - 2 * u - finger, 3 * u, finger + 3 * u, 1.4 * u);
    rect(x0_ - 7 * u, y0_ - 2 * u, 14 * u, 11 * u, 3 * u);
  }
  void resize(double dx, double dy, bool both) {
    arrow_head(x0_, y0_, dx, dy, 11 * u_);
    if (both) arrow_head(x0_, y0_, -dx, -dy, 11 * u_);
  }
  void magnifier(bool plus) {
    const double r = std::min(w_, h_) * 0.28;
    circle(x0_, y0_, r, "#fff", r * 0.18);
    line(x0_ + r * 0.72, y0_ + r * 0.72, x0_ + r * 1.55, y0_ + r * 1.55, r * 0.3);
    line(x0_ - r * 0.5, y0_, x0_ + r * 0.5, y0_, r * 0.16);
    if (plus) line(x0_, y0_ - r * 0.5, x0_, y0_ + r * 0.5, r * 0.16);
  }

  std::string finish() const {
    return fmt::format(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" viewBox=\"0 0 {0} {1}\">{2}</svg>", w_,
        h_, body_);
  }

 private:
  int w_, h_;
  double x0_, y0_, u_;
  std::string body_;
};

std::string draw(const Canvas& s) {
  Svg g(s);
  const double u = g.u();
  const double x = g.x0(), y = g.y0();
  const double arrow_len = std::min(s.height * (1 - s.hy) * 0.9, 20.0 * u * 1.3);  // stays on the canvas
  switch (s.glyph) {
    case Glyph::Arrow: g.arrow(x, y, s.height * (1 - s.hy) * 0.95); break;
    case Glyph::ContextMenu:
      g.arrow(x, y, arrow_len);
      g.rect(x + 9 * u, y + 10 * u, 12 * u, 12 * u, 1.5 * u);
      break;
    case Glyph::ClosedHand: g.hand(false, false); break;
    case Glyph::OpenHand: g.hand(false, true); break;
    case Glyph::Crosshair:
      g.line(x, y - 12 * u, x, y + 12 * u, 2 * u);
      g.line(x - 12 * u, y, x + 12 * u, y, 2 * u);
      break;
    case Glyph::DragCopy:
      g.arrow(x, y, arrow_len);
      g.circle(x + 14 * u, y + 18 * u, 6 * u, "#2a2", u);
      g.line(x + 10.5 * u, y + 18 * u, x + 17.5 * u, y + 18 * u, 1.6 * u);
      g.line(x + 14 * u, y + 14.5 * u, x + 14 * u, y + 21.5 * u, 1.6 * u);
      break;
    case Glyph::DragLink:
      g.arrow(x, y, arrow_len * 0.8);
      g.circle(x - 8 * u, y + 12 * u, 4 * u, "none", 1.6 * u);
      g.arrow_head(x - 8 * u, y + 16 * u, -1, 1, 4 * u);
      break;
    case Glyph::IBeam:
      g.line(x, y - s.height * 0.42, x, y + s.height * 0.42, 2 * u);
      g.line(x - 3 * u, y - s.height * 0.42, x + 3 * u, y - s.height * 0.42, 2 * u);
      g.line(x - 3 * u, y + s.height * 0.42, x + 3 * u, y + s.height * 0.42, 2 * u);
      break;
    case Glyph::IBeamVertical:
      g.line(x - 12 * u, y, x + 12 * u, y, 2 * u);
      g.line(x - 12 * u, y - 4 * u, x - 12 * u, y + 4 * u, 2 * u);
      g.line(x + 12 * u, y - 4 * u, x + 12 * u, y + 4 * u, 2 * u);
      break;
    case Glyph::NotAllowed:
      g.arrow(x, y, arrow_len);
      g.circle(x + 14 * u, y + 16 * u, 6.5 * u, "#fff", 2 * u);
      g.line(x + 9.5 * u, y + 20.5 * u, x + 18.5 * u, y + 11.5 * u, 2 * u);
      break;
    case Glyph::PointingHand: g.hand(true, false); break;
    case Glyph::ResizeDown: g.resize(0, 1, false); break;
    case Glyph::ResizeLeft: g.resize(-1, 0, false); break;
    case Glyph::ResizeLeftRight: g.resize(1, 0, true); break;
    case Glyph::ResizeRight: g.resize(1, 0, false); break;
    case Glyph::ResizeUp: g.resize(0, -1, false); break;
    case Glyph::ResizeUpDown: g.resize(0, 1, true); break;
    case Glyph::ResizeNWSE: g.resize(1, 1, true); break;
    case Glyph::ResizeNESW: g.resize(1, -1, true); break;
    case Glyph::ResizeAll:
      g.resize(1, 0, true);
      g.resize(0, 1, true);
      break;
    case Glyph::ZoomIn: g.magnifier(true); break;
    case Glyph::ZoomOut: g.magnifier(false); break;
    case Glyph::Wait:
      g.polygon({{s.width * 0.15, s.height * 0.08},
                 {s.width * 0.85, s.height * 0.08},
                 {x, y},
                 {s.width * 0.85, s.height * 0.92},
                 {s.width * 0.15, s.height * 0.92},
                 {x, y}});
      break;
    case Glyph::UpArrow:
      g.polygon({{x, y}, {s.width * 0.95, s.height * 0.35}, {s.width * 0.05, s.height * 0.35}});
      g.rect(s.width * 0.35, s.height * 0.35, s.width * 0.3, s.height * 0.6, 0);
      break;
    case Glyph::AppStarting:
      g.arrow(x, y, s.height * 0.6);
      g.polygon({{s.width * 0.55, s.height * 0.55},
                 {s.width * 0.95, s.height * 0.55},
                 {s.width * 0.75, s.height * 0.75},
                 {s.width * 0.95, s.height * 0.95},
                 {s.width * 0.55, s.height * 0.95},
                 {s.width * 0.75, s.height * 0.75}});
      break;
    case Glyph::Help:
      g.arrow(x, y, s.height * 0.7);
      g.text(s.width * 0.6, s.height * 0.95, s.height * 0.5, "?");
      break;
    case Glyph::Pin:
      g.arrow(x, y, s.height * 0.6);
      g.circle(s.width * 0.75, s.height * 0.55, s.width * 0.15, "#fff", 2 * u);
      g.line(s.width * 0.75, s.height * 0.7, s.width * 0.75, s.height * 0.95, 2 * u);
      break;
    case Glyph::Person:
      g.arrow(x, y, s.height * 0.6);
      g.circle(s.width * 0.75, s.height * 0.5, s.width * 0.1, "#fff", 2 * u);
      g.rect(s.width * 0.6, s.height * 0.65, s.width * 0.3, s.height * 0.3, s.width * 0.1);
      break;
    case Glyph::Pen:
      g.polygon({{x, y},
                 {x + s.width * 0.08, y - s.height * 0.18},
                 {s.width * 0.95, s.height * 0.12},
                 {s.width * 0.88, s.height * 0.05},
                 {x + s.width * 0.18, y - s.height * 0.08}});
      break;
  }
  return g.finish();
}

struct Entry {
  bool present = false;
  Canvas canvas{};
  std::string svg;
};

using M = CursorShapeMacOS;
using W = CursorShapeWindows;

constexpr std::size_t kMacCount = 38;
constexpr std::size_t kWindowsCount = 29;

// The drawings of one family, indexed by shape number.
template <typename Shape, std::size_t N>
struct Table {
  std::vector<Entry> entries = std::vector<Entry>(N);

  void put(Shape shape, Glyph g, int w, int h, double hx, double hy) {
    const Canvas canvas{g, w, h, hx, hy};
    entries[static_cast<std::size_t>(shape)] = Entry{true, canvas, draw(canvas)};
  }
  std::optional<ResolvedCursor> find(Shape shape) const {
    const auto i = static_cast<std::size_t>(shape);
    if (i >= N || !entries[i].present) return std::nullopt;
    return ResolvedCursor{entries[i].svg, entries[i].canvas.hx, entries[i].canvas.hy};
  }
};

Table<M, kMacCount> make_mac() {
  Table<M, kMacCount> t;
  auto put = [&t](M shape, Glyph g, int w, int h, double hx, double hy) { t.put(shape, g, w, h, hx, hy); };
  put(M::Arrow, Glyph::Arrow, 18, 25, 0.302, 0.226);
  put(M::ContextualMenu, Glyph::ContextMenu, 32, 32, 0.278, 0.295);
  put(M::ClosedHand, Glyph::ClosedHand, 32, 32, 0.5, 0.5);
  put(M::Crosshair, Glyph::Crosshair, 32, 32, 0.52, 0.51);
  put(M::DragCopy, Glyph::DragCopy, 32, 32, 0.255, 0.1);
  put(M::TahoeDragCopy, Glyph::DragCopy, 32, 32, 0.255, 0.1);
  put(M::DragLink, Glyph::DragLink, 32, 32, 0.621, 0.309);
  put(M::TahoeDragLink, Glyph::DragLink, 32, 32, 0.621, 0.309);
  put(M::IBeam, Glyph::IBeam, 16, 24, 0.484, 0.52);
  put(M::OpenHand, Glyph::OpenHand, 32, 32, 0.5, 0.5);
  put(M::OperationNotAllowed, Glyph::NotAllowed, 32, 32, 0.24, 0.1);
  put(M::TahoeOperationNotAllowed, Glyph::NotAllowed, 32, 32, 0.24, 0.1);
  put(M::PointingHand, Glyph::PointingHand, 22, 23, 0.342, 0.172);
  const std::pair<M, Glyph> resizes[] = {{M::ResizeDown, Glyph::ResizeDown},
                                         {M::ResizeLeft, Glyph::ResizeLeft},
                                         {M::ResizeLeftRight, Glyph::ResizeLeftRight},
                                         {M::ResizeRight, Glyph::ResizeRight},
                                         {M::ResizeUp, Glyph::ResizeUp},
                                         {M::ResizeUpDown, Glyph::ResizeUpDown}};
  for (const auto& [shape, glyph] : resizes) {
    put(shape, glyph, 32, 32, 0.5, 0.5);
    put(static_cast<M>(static_cast<int>(shape) + 18), glyph, 32, 32, 0.5, 0.5);
  }
  put(M::IBeamVerticalForVerticalLayout, Glyph::IBeamVertical, 32, 32, 0.51, 0.49);
  put(M::TahoeIBeamVerticalForVerticalLayout, Glyph::IBeamVertical, 32, 32, 0.51, 0.49);
  put(M::TahoeArrow, Glyph::Arrow, 17, 24, 0.32, 0.192);
  put(M::TahoeContextualMenu, Glyph::ContextMenu, 32, 43, 0.495, 0.352);
  put(M::TahoeClosedHand, Glyph::ClosedHand, 32, 32, 0.539, 0.498);
  put(M::TahoeCrosshair, Glyph::Crosshair, 32, 32, 0.52, 0.51);
  put(M::TahoeIBeam, Glyph::IBeam, 14, 25, 0.493, 0.464);
  put(M::TahoeOpenHand, Glyph::OpenHand, 32, 32, 0.543, 0.515);
  put(M::TahoePointingHand, Glyph::PointingHand, 21, 25, 0.425, 0.167);
  put(M::TahoeZoomOut, Glyph::ZoomOut, 151, 151, 0.551, 0.552);
  put(M::TahoeZoomIn, Glyph::ZoomIn, 150, 150, 0.549, 0.55);
  return t;
}

Table<W, kWindowsCount> make_windows() {
  Table<W, kWindowsCount> t;
  auto put = [&t](W shape, Glyph g, int w, int h, double hx, double hy) { t.put(shape, g, w, h, hx, hy); };
  put(W::Arrow, Glyph::Arrow, 18, 25, 0.288, 0.189);
  put(W::IBeam, Glyph::IBeam, 19, 27, 0.49, 0.471);
  put(W::Wait, Glyph::Wait, 76, 123, 0.5, 0.52);
  put(W::Cross, Glyph::Crosshair, 121, 121, 0.5, 0.5);
  put(W::UpArrow, Glyph::UpArrow, 63, 120, 0.5, 0.05);
  put(W::SizeNWSE, Glyph::ResizeNWSE, 95, 96, 0.5, 0.5);
  put(W::SizeNESW, Glyph::ResizeNESW, 115, 116, 0.5, 0.5);
  put(W::SizeWE, Glyph::ResizeLeftRight, 127, 55, 0.5, 0.5);
  put(W::SizeNS, Glyph::ResizeUpDown, 55, 131, 0.5, 0.5);
  put(W::SizeAll, Glyph::ResizeAll, 123, 123, 0.5, 0.5);
  put(W::No, Glyph::NotAllowed, 129, 130, 0.5, 0.5);
  put(W::Hand, Glyph::PointingHand, 20, 24, 0.441, 0.143);
  put(W::AppStarting, Glyph::AppStarting, 69, 87, 0.055, 0.368);
  put(W::Help, Glyph::Help, 75, 80, 0.056, 0.127);
  put(W::Pin, Glyph::Pin, 93, 94, 0.245, 0.05);
  put(W::Person, Glyph::Person, 93, 94, 0.235, 0.05);
  put(W::Pen, Glyph::Pen, 105, 106, 0.055, 0.945);
  return t;
}

}  // namespace

std::optional<ResolvedCursor> drawing_of(const CursorShape& shape) {
  // Built once, on first use (thread-safe static initialisation), and never freed.
  static const auto* const mac = new Table<M, kMacCount>(make_mac());
  static const auto* const windows = new Table<W, kWindowsCount>(make_windows());
  if (const auto* m = std::get_if<CursorShapeMacOS>(&shape.kind)) return mac->find(*m);
  return windows->find(std::get<CursorShapeWindows>(shape.kind));
}

}  // namespace rix::cursor_info
